/*
 * Tests VocabularyModel on three points: how the static words() turns text into one entry per
 * line, how the save fires through a VirtualScheduler 800 ms after the last noted user edit, and
 * how the server list replaces the text until the first edit. The fixture stores every list passed
 * to the save callback in saves, so each test advances virtual time and then reads saves or a
 * textChanged spy.
 */
#include "Quillsong/backend/VocabularyModel.h"
#include "Support/VirtualScheduler.h"

#include <QSignalSpy>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The model lives in a unique_ptr so a test can destroy it while a save is still pending.
struct VocabularyFixture : ::testing::Test {
    VirtualScheduler scheduler;
    std::vector<QStringList> saves;
    std::unique_ptr<VocabularyModel> model = std::make_unique<VocabularyModel>(
        scheduler, [this](const QStringList& words) { saves.push_back(words); });

    // Stands for one keystroke: the new text together with the note that the user made it.
    void edit(const QString& text) {
        model->setText(text);
        model->noteUserEdit();
    }
};

} // namespace

// Surrounding Unicode spaces are trimmed but inner ones are kept, a # only drops a line when it
// starts the trimmed line, duplicates and case survive, and both a null and a whitespace-only text
// give an empty list.
TEST(VocabularyWordsTests, OneEntryPerLineTrimmedWithoutCommentsOrBlanks) {
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {QStringLiteral("  apple  \n\n  # a comment\nPear\r\n\tapple\t"), {"apple", "Pear", "apple"}},
        {QStringLiteral("a#b\n#x\n  #y"), {"a#b"}},
        {QStringLiteral("one\r\ntwo\u2028three\u2029four\u0085five\vsix\fseven"),
         {"one", "two", "three", "four", "five", "six", "seven"}},
        {QStringLiteral("\u00A0no-break\u00A0\n\u3000wide\u2003"), {"no-break", "wide"}},
        {QStringLiteral("New  York\n\u200Bzero"),
         {"New  York", "\u200Bzero"}}, // inner spaces and U+200B stay
        {QString(), {}},
        {QStringLiteral("\n \t\n"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(VocabularyModel::words(c.text), c.words);
    }
}

// Each edit comes 700 ms after the one before, inside the 800 ms wait, so 3.5 s pass without a
// save; the save that finally fires takes the text as it is then, not as of the last edit.
TEST_F(VocabularyFixture, ABurstOfEditsSavesOnceFromTheTextAtTheEnd) {
    for (const char* text : {"a", "ap", "app", "appl", "apple"}) {
        edit(QString::fromLatin1(text));
        scheduler.advance(700ms);
    }
    EXPECT_TRUE(saves.empty());
    model->setText(QStringLiteral("apple\nPear")); // changed without an edit note, before the save
    scheduler.advance(100ms);                      // 0.8 s after the last edit
    EXPECT_EQ(saves, (std::vector<QStringList>{{"apple", "Pear"}}));
    scheduler.advance(10s);
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(VocabularyFixture, AnEmptiedTextSavesAnEmptyList) {
    edit(QString());
    scheduler.advance(800ms);
    EXPECT_EQ(saves, std::vector<QStringList>{QStringList{}});
}

// applyServerWords joins the list with newlines and signals only when the result differs from the
// shown text; after the first noted edit it changes nothing.
TEST_F(VocabularyFixture, TheServerListFollowsUntilTheFirstEdit) {
    QSignalSpy changes(model.get(), &VocabularyModel::textChanged);
    model->applyServerWords({}); // joins to the empty text already shown
    model->applyServerWords({"apple", "Pear"});
    model->applyServerWords({"apple", "Pear"}); // unchanged: nobody is told
    EXPECT_EQ(model->text(), QStringLiteral("apple\nPear"));
    EXPECT_EQ(changes.count(), 1);

    edit(QStringLiteral("apple"));
    model->applyServerWords({"apple", "Pear", "plum"});
    model->applyServerWords({"apple"});
    EXPECT_EQ(model->text(), QStringLiteral("apple"));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(model->userHasEdited());
    scheduler.advance(800ms);
    EXPECT_EQ(saves, std::vector<QStringList>{QStringList{"apple"}});
}

// Unlike applyServerWords, setText signals even when the text is unchanged, and destroying the
// model drops the save that was due 800 ms after the edit.
TEST_F(VocabularyFixture, EveryAssignmentNotifiesAndAGoneModelNeverSaves) {
    QSignalSpy changes(model.get(), &VocabularyModel::textChanged);
    model->setText(QString());
    model->setText(QString());
    EXPECT_EQ(changes.count(), 2);

    edit(QStringLiteral("apple"));
    model.reset();
    scheduler.advance(1s);
    EXPECT_TRUE(saves.empty());
}
