/*
 * Tests the settings window against a fake app environment. Each fixture test builds an
 * AppDelegate over a scratch home, a fake login-item service, a fake backend and a virtual
 * scheduler, opens the preferences window, and drives its QML controls by object name. The checks
 * run both ways: a click writes the SettingsModel or VocabularyModel and the config file, and a
 * change made directly to a model shows up in the controls. Vocabulary saves are seen as recorded
 * "vocab:set" calls on the fake backend, which appear only after the virtual scheduler passes the
 * save delay.
 */
#include "Quillsong/backend/VocabularyModel.h"
#include "Quillsong/engine/AppDelegate.h"
#include "Quillsong/engine/Settings.h"
#include "Quillsong/interface/SettingsView.h"
#include "Quillsong/interface/SettingsWindowController.h"
#include "Quillsong/interface/WindowTestHelpers.h"
#include "Support/FakeAppEnvironment.h"
#include "Support/ScratchHome.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace WindowTesting;

namespace {

// Runs useUsEnglish once at static initialisation, before any test, so number texts checked below,
// such as "1,234,567", follow that setup.
const bool locale = useUsEnglish();

class SettingsWindowTest : public ::testing::Test {
protected:
    // openPreferences has to run before the controller's window can be fetched. settle lets the
    // window finish before any item is looked up by name.
    void SetUp() override {
        delegate.openPreferences();
        window = delegate.settingsWindowController()->window();
        settle(window);
    }

    // Both helpers search only the settings window. checked reads the control's QML "checked"
    // property, so it is used only on toggles.
    QQuickItem* find(const char* name) { return item(window, QString::fromLatin1(name)); }
    bool checked(const char* name) { return find(name)->property("checked").toBool(); }

    // The vocabulary the delegate's model saved, one entry per save, words joined by "|".
    QStringList saves() const {
        QStringList out;
        // Each recorded "vocab:set" call counts as one save, in call order. For example, words
        // ["Claude", "Quillsong"] become "Claude|Quillsong".
        for (const auto& call : backend.convex->callsTo(QStringLiteral("vocab:set"))) {
            QStringList words;
            for (const QJsonValue& word : call.args[QStringLiteral("words")].toArray())
                words.append(word.toString());
            out.append(words.join('|'));
        }
        return out;
    }

    // Members are built in declaration order. The scratch home comes first, so it exists before
    // anything that touches the config file and is destroyed after all of it.
    ScopedHome home;
    VirtualScheduler scheduler;
    FakeAppShell shell;
    FakeAppParts parts;
    FakeLoginItemService& loginItems = parts.loginItems;
    FakeBackend backend{scheduler};
    // The delegate is declared after the scheduler, shell, parts and backend it is built from.
    // settings and vocab are references into the delegate, so they must follow it.
    AppDelegate delegate{parts.environment(scheduler, shell, *backend.backend)};
    SettingsModel& settings = delegate.settingsModel();
    VocabularyModel& vocab = delegate.vocabulary();
    QQuickWindow* window = nullptr;
};

// Making the minimum and maximum sizes equal to the size fixes the window at 460×680. The sections
// and texts are found by object name.
TEST_F(SettingsWindowTest, AFixedWindowWithTheFiveSections) {
    EXPECT_EQ(window->title(), QStringLiteral("Quillsong — Settings"));
    EXPECT_EQ(window->size(), QSize(460, 680));
    EXPECT_EQ(window->minimumSize(), QSize(460, 680));
    EXPECT_EQ(window->maximumSize(), QSize(460, 680));
    EXPECT_FALSE(window->flags() & Qt::WindowMinimizeButtonHint);
    for (const char* section : {"generalSection", "transcriptionSection", "optimizationSection",
                                "accountSection", "vocabularySection"})
        EXPECT_TRUE(find(section)) << section;
    EXPECT_EQ(item(find("generalSection"), "footer")->property("text").toString(),
              QStringLiteral("Hold § to dictate. Quillsong transcribes and types it for you."));
    EXPECT_EQ(
        text(window, "vocabularyCaption"),
        QStringLiteral("Names, brands, and jargon the transcriber mishears (e.g. it writes \"clawed\" when "
                       "you said \"Claude\"). One per line; Quillsong corrects anything that sounds like "
                       "them to this exact spelling while optimizing your prompt."));
    // The vocabulary scroll area must be at least 110 high, so several lines of words stay
    // visible.
    EXPECT_GE(find("vocabularyScroll")->height(), 110);
}

TEST_F(SettingsWindowTest, EveryControlCarriesItsHelpTag) {
    const std::pair<const char*, const char*> tags[] = {
        {"enabledToggle", "When off, § won't trigger dictation."},
        {"launchAtLoginToggle", "Start Quillsong automatically when you log in."},
        {"languagePicker",
         "Auto detect picks per utterance. Lock to a language for short phrases the model would "
         "otherwise mis-detect."},
        {"promptOptimizationToggle",
         "On: Quillsong rewrites your words into a clean, direct, paste-ready prompt "
         "before typing them. Off: it types your raw transcript verbatim."},
        {"overlayToggle",
         "Floating box at the bottom of the screen: live words while you hold §, then the result "
         "with a Raw/Quillsong switch."},
        {"soundCuesToggle",
         "Subtle pops: one when the mic goes live, one when Quillsong starts processing, one "
         "when the text is pasted — so you can run § without watching the screen."},
    };
    for (const auto& [name, tag] : tags) {
        // Help tags and labels are stored on the row, which is two levels above the control.
        QQuickItem* row =
            find(name)->parentItem()->parentItem(); // the control sits in its row's trailing slot
        EXPECT_EQ(row->property("help").toString(), QString::fromUtf8(tag)) << name;
    }
    const std::pair<const char*, const char*> labels[] = {
        {"enabledToggle", "Enable Quillsong"},
        {"launchAtLoginToggle", "Launch at Login"},
        {"languagePicker", "Language"},
        {"promptOptimizationToggle", "Optimize my dictation into a clean prompt"},
        {"overlayToggle", "Show Quillsong while transcribing"},
        {"soundCuesToggle", "Play sound cues"},
        {"emailValue", "Email"},
        {"creditsValue", "Credits"},
    };
    // The email and credits values share the same row structure, so their labels are read the same
    // way as the toggles' labels.
    for (const auto& [name, label] : labels)
        EXPECT_EQ(find(name)->parentItem()->parentItem()->property("label").toString(),
                  QString::fromUtf8(label));
    EXPECT_EQ(find("signOutButton")->property("text").toString(), QStringLiteral("Sign Out"));
}

// Sound cues start on. One click turns them off in the model, in the file (in that exact JSON
// spacing) and in the control.
TEST_F(SettingsWindowTest, TogglesWriteTheModelAndTheFileAndFollowIt) {
    EXPECT_TRUE(checked("soundCuesToggle"));
    click(find("soundCuesToggle"));
    EXPECT_FALSE(settings.soundCues());
    EXPECT_TRUE(readFile(home.configFile()).contains("\"sound_cues\" : false"));
    EXPECT_FALSE(checked("soundCuesToggle"));

    // Changes made elsewhere (the menu's toggle) show at once.
    settings.setEnabled(false);
    EXPECT_FALSE(checked("enabledToggle"));
    settings.setSoundCues(true);
    EXPECT_TRUE(checked("soundCuesToggle"));
    // A click flips the current value: enabled was just set false from the model, so clicking
    // makes it true.
    click(find("enabledToggle"));
    EXPECT_TRUE(settings.enabled());
}

// With registerError set, registration is attempted once and fails. The setting and the toggle
// both stay off. Once the error is cleared, the next click succeeds.
TEST_F(SettingsWindowTest, ARefusedLaunchAtLoginSpringsBack) {
    loginItems.registerError = QStringLiteral("not allowed");
    click(find("launchAtLoginToggle"));
    EXPECT_EQ(loginItems.registerCalls, 1);
    EXPECT_FALSE(settings.launchAtLogin());
    EXPECT_FALSE(checked("launchAtLoginToggle"));

    loginItems.registerError.clear();
    click(find("launchAtLoginToggle"));
    EXPECT_TRUE(checked("launchAtLoginToggle"));
}

// The picker opens at index 1, English, among three entries.
TEST_F(SettingsWindowTest, ChoosingAfrikaansWritesItsRawValue) {
    QQuickItem* picker = find("languagePicker");
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1); // english
    EXPECT_EQ(picker->property("model").toStringList(), (QStringList{"Auto detect", "English", "Afrikaans"}));
    // A user's pick both sets currentIndex and emits activated, so both are done here. The file
    // then stores the raw name "afrikaans".
    picker->setProperty("currentIndex", 2);
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    EXPECT_EQ(settings.language(), Language::afrikaans);
    EXPECT_TRUE(readFile(home.configFile()).contains("\"language\" : \"afrikaans\""));

    // A change made in the model moves the picker back to index 0, Auto detect.
    settings.setLanguage(Language::auto_);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
}

TEST_F(SettingsWindowTest, AccountRows) {
    // "—" appears while signed out, and also after sign-in until a balance arrives. A balance of 0
    // shows as "0", not as a dash.
    EXPECT_EQ(text(window, "emailValue"), QStringLiteral("—"));
    EXPECT_EQ(text(window, "creditsValue"), QStringLiteral("—"));

    backend.signIn(QStringLiteral("ada@example.com"));
    EXPECT_EQ(text(window, "emailValue"), QStringLiteral("ada@example.com"));
    EXPECT_EQ(text(window, "creditsValue"), QStringLiteral("—")); // no balance yet
    backend.pushBalance(0);
    EXPECT_EQ(text(window, "creditsValue"), QStringLiteral("0"));
    backend.pushBalance(1234567);
    EXPECT_EQ(text(window, "creditsValue"), QStringLiteral("1,234,567"));

    // creditsText groups digits by the locale it is given: German uses dots, and a negative count
    // keeps its minus sign.
    EXPECT_EQ(SettingsView::creditsText(1234567, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("1.234.567"));
    EXPECT_EQ(SettingsView::creditsText(-5, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("-5"));
}

TEST_F(SettingsWindowTest, SignOutIsNeverDisabled) {
    QQuickItem* button = find("signOutButton");
    EXPECT_TRUE(button->isEnabled());
    // Sign Out is clicked while already signed out.
    click(button); // signed out: runs again, nothing changes
    // The logout is counted only after the scheduler has run its pending work.
    scheduler.runUntilIdle();
    EXPECT_EQ(backend.convex->logoutCount, 1);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(text(window, "emailValue"), QStringLiteral("—"));
}

// Tests which vocabulary texts count as user edits and which trigger saves.
TEST_F(SettingsWindowTest, TheEditorReportsEachNewTextButNotItsFirst) {
    QQuickItem* editor = find("vocabularyEditor");
    // The editor uses the family that SettingsView::monospaceFamily reports.
    EXPECT_EQ(editor->property("font").value<QFont>().family(), SettingsView::monospaceFamily());

    // The form was shown with the (empty) text: nothing to report.
    EXPECT_FALSE(vocab.userHasEdited());
    // An assignment of the same text is not a new text.
    vocab.setText(vocab.text());
    EXPECT_FALSE(vocab.userHasEdited());

    // Typing one character.
    editor->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_A);
    EXPECT_EQ(vocab.text(), QStringLiteral("a"));
    EXPECT_TRUE(vocab.userHasEdited());
    // Advancing exactly the save delay releases the pending save of "a".
    scheduler.advance(VocabularyModel::saveDelay);
    EXPECT_EQ(saves(), QStringList{"a"});

    // A text that arrives from elsewhere while the form shows it is reported too, and saved back.
    vocab.setText(QStringLiteral("Claude\nQuillsong"));
    // A text set in the model while the form is shown fills the editor, counts as an edit and is
    // saved again.
    EXPECT_EQ(editor->property("text").toString(), QStringLiteral("Claude\nQuillsong"));
    scheduler.advance(VocabularyModel::saveDelay);
    EXPECT_EQ(saves(), (QStringList{"a", "Claude|Quillsong"}));
}

// Builds a SettingsView directly, with no window, so setShown alone decides whether the form
// counts as on screen.
TEST(SettingsView, TheStartingTextIsNotAnEdit) {
    ScopedHome home;
    VirtualScheduler scheduler;
    FakeLoginItemService loginItems;
    SettingsModel settings{loginItems};
    VocabularyModel vocab{scheduler, [](const QStringList&) {}};
    FakeBackend backend{scheduler};
    // Server words that arrive while hidden, or at the first showing, are not edits. Server words
    // that arrive later, while the form is shown, are.
    SettingsView form(settings, vocab, *backend.backend);

    // While the form is not on screen the text follows the server without counting as an edit.
    vocab.applyServerWords({"Claude"});
    EXPECT_FALSE(vocab.userHasEdited());
    // Appearing with a text is its first display.
    form.setShown(true);
    EXPECT_FALSE(vocab.userHasEdited());
    vocab.applyServerWords({"Claude", "Anthropic"});
    EXPECT_TRUE(vocab.userHasEdited());
}

} // namespace
