#include "Quillsong/engine/AppDelegate.h"

AppDelegate::AppDelegate(AppEnvironment environment, QObject* parent) : QObject(parent), env_(environment) {}

void AppDelegate::applicationDidFinishLaunching() {}
