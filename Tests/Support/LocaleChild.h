#pragma once

#include <QByteArray>
#include <initializer_list>

// Qt reads the system locale from LC_ALL/LC_NUMERIC/LANG once per process, so a test that checks how figures
// read in several locales runs itself again in a child process of this executable for each one:
//
//     TEST(Suite, NumbersFollowTheLocale) {
//         if (const QByteArray locale = childLocale(); !locale.isEmpty()) {
//             expectNumbersIn(locale); // the child: the checks, under that locale
//             return;
//         }
//         rerunUnderLocales({"en_US.UTF-8", "de_DE.UTF-8"});
//     }

// The locale this process was started under by rerunUnderLocales; empty in the parent.
QByteArray childLocale();

// Runs the current test alone in a child process under each locale, and fails it when a child fails.
void rerunUnderLocales(std::initializer_list<const char*> locales);
