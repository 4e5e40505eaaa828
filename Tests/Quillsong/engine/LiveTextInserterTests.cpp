#include "Quillsong/engine/LiveTextInserter.h"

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

} // namespace
