#include "Quillsong/engine/LiveTextInserter.h"

#include "Platform/SystemLog.h"
#include "Support/FakeKeySynthesizer.h"

#include <gtest/gtest.h>

namespace {

QStringList deletes(int n) {
    return QStringList(n, QStringLiteral("delete"));
}

TEST(LiveTextInserter, RetypesOnlyTheDifferingTail) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString ePrecomposed = QStringLiteral("caf\u00E9");
    const QString eDecomposed = QStringLiteral("cafe\u0301");
    struct Case {
        QString from, to;
        QStringList events;
    };
    const Case cases[] = {
        {"Hello world", "Hello there", deletes(5) << "type there"},
        {"abc", "abcdef", {"type def"}},
        {"abcdef", "abc", deletes(3)},
        {"", "hi", {"type hi"}},
        {"hi", "", deletes(2)},
        {"ok " + family, "ok ", deletes(1)},
        {"ok " + family, "ok " + family + "!", {"type !"}},
        {ePrecomposed, eDecomposed, {}},
        {eDecomposed + "s", ePrecomposed + "x", deletes(1) << "type x"},
        {"caf" + family, ePrecomposed, deletes(1) << "type \u00E9"},
        {"same", "same", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + " -> " + c.to).toStdString());
        FakeKeySynthesizer keys;
        LiveTextInserter inserter(keys);
        inserter.reset(c.from);
        EXPECT_TRUE(keys.events.isEmpty());
        inserter.update(c.to);
        EXPECT_EQ(keys.events, c.events);
    }
}

// Each update starts from the text the previous one left; reset forgets without typing.
TEST(LiveTextInserter, RemembersTheTextOnScreen) {
    FakeKeySynthesizer keys;
    LiveTextInserter inserter(keys);
    inserter.update(QStringLiteral("raw text"));
    inserter.update(QStringLiteral("Raw text."));
    inserter.update(QStringLiteral("raw text"));
    EXPECT_EQ(keys.events, QStringList({"type raw text", "delete", "delete", "delete", "delete",
                                        "delete",        "delete", "delete", "delete", "type Raw text.",
                                        "delete",        "delete", "delete", "delete", "delete",
                                        "delete",        "delete", "delete", "delete", "type raw text"}));
    keys.events.clear();
    inserter.reset(QString());
    inserter.update(QStringLiteral("raw"));
    EXPECT_EQ(keys.events, QStringList{"type raw"});
}

// Once the focus has left the window the text was pasted into, a switch types nothing there (it would delete
// the user's own characters elsewhere) and the remembered text stays what that window holds; back in it, the
// switch retypes from there. A new paste elsewhere makes that window the one, whether it still has the focus
// or is named (the window a paste chord went to).
TEST(LiveTextInserter, RetypesOnlyInTheWindowOfThePaste) {
    FakeKeySynthesizer keys;
    keys.focus = 7;
    LiveTextInserter inserter(keys);
    inserter.reset(QStringLiteral("Hello world"));
    keys.focus = 8;
    SystemLog::Capture log;
    inserter.update(QStringLiteral("Hello there"));
    EXPECT_TRUE(keys.events.isEmpty());
    EXPECT_EQ(log.lines(), QStringList{"retype skipped: the focus moved to another window"});

    keys.focus = 7;
    inserter.update(QStringLiteral("Hello world!"));
    EXPECT_EQ(keys.events, QStringList{"type !"});

    keys.events.clear();
    keys.focus = 9;
    inserter.reset(QStringLiteral("abc"));
    inserter.update(QStringLiteral("abd"));
    EXPECT_EQ(keys.events, QStringList({"delete", "type d"}));

    keys.events.clear();
    inserter.reset(QStringLiteral("xyz"), 5);
    inserter.update(QStringLiteral("xy"));
    EXPECT_TRUE(keys.events.isEmpty());
    keys.focus = 5;
    inserter.update(QStringLiteral("xy"));
    EXPECT_EQ(keys.events, QStringList{"delete"});
}

} // namespace
