/*
 * Tests the overlay model alone. The fixture records each text the model hands to onVariantChange,
 * and showResult brings the model into the result phase with a raw text and an optional rewritten
 * text. The tests cover the starting state, that every setter emits its signal even when the value
 * is unchanged, that a variant switch works only on a result, the fallback to the raw text, and
 * which fields beginRecording and reset clear or keep, and in which order they emit.
 */
#include "Quillsong/interface/OverlayModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct OverlayFixture : ::testing::Test {
    OverlayModel model;
    std::vector<QString> variantChanges;
    OverlayFixture() {
        // The hook runs on each real switch, so variantChanges lists the reported texts in the
        // order they were switched to.
        model.onVariantChange = [this](const QString& text) { variantChanges.push_back(text); };
    }
    // Raw text and rewritten text are set before the phase, so the model already has both texts
    // when it enters the result phase; std::nullopt stands for a result that has no rewritten
    // text.
    void showResult(std::optional<QString> caveman) {
        model.setRawText(QStringLiteral("raw words"));
        model.setCavemanText(std::move(caveman));
        model.setPhase(OverlayPhase::result);
    }
};

} // namespace

// A new model has the caveman variant selected even though it has no rewritten text yet. In that
// state cavemanTextValue is not a valid value, and there is no effectiveness line.
TEST_F(OverlayFixture, StartsHiddenWithTheRewrittenVariantSelected) {
    EXPECT_EQ(model.phase(), OverlayPhase::hidden);
    EXPECT_EQ(model.selection(), OverlayVariant::caveman);
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("No speech detected"));
    EXPECT_EQ(model.cavemanText(), std::nullopt);
    EXPECT_FALSE(model.cavemanTextValue().isValid());
    EXPECT_EQ(model.effectivenessLine(), std::nullopt);
    EXPECT_TRUE(model.liveText().isEmpty());
}

// No setter compares the new value with the old one. Two identical setLiveText calls give two
// liveTextChanged signals, and setting the caveman selection again still emits selectedTextChanged
// once.
TEST_F(OverlayFixture, EveryAssignmentNotifiesAlsoWithTheSameValue) {
    QSignalSpy phase(&model, &OverlayModel::phaseChanged);
    QSignalSpy live(&model, &OverlayModel::liveTextChanged);
    QSignalSpy selected(&model, &OverlayModel::selectedTextChanged);
    model.setPhase(OverlayPhase::hidden);
    model.setLiveText({});
    model.setLiveText({});
    model.setSelection(OverlayVariant::caveman);
    EXPECT_EQ(phase.count(), 1);
    EXPECT_EQ(live.count(), 2);
    EXPECT_EQ(selected.count(), 1);
}

TEST_F(OverlayFixture, SelectVariantSwitchesOnlyAResultToAnotherVariant) {
    showResult(QStringLiteral("rewritten"));
    EXPECT_EQ(model.selectedText(), QStringLiteral("rewritten"));

    // Selecting the variant that is already selected reports nothing. Only a real switch calls
    // onVariantChange, and it passes the text of the newly selected variant.
    model.selectVariant(OverlayVariant::caveman); // already selected
    EXPECT_TRUE(variantChanges.empty());

    model.selectVariant(OverlayVariant::raw);
    EXPECT_EQ(model.selection(), OverlayVariant::raw);
    EXPECT_EQ(variantChanges, std::vector<QString>{QStringLiteral("raw words")});

    model.selectVariant(OverlayVariant::caveman);
    EXPECT_EQ(model.selection(), OverlayVariant::caveman);
    EXPECT_EQ(variantChanges,
              (std::vector<QString>{QStringLiteral("raw words"), QStringLiteral("rewritten")}));

    // In every phase other than result, selectVariant does nothing: no selectionChanged signal,
    // the selection stays caveman, and the two earlier reports stay the only ones.
    for (OverlayPhase phase : {OverlayPhase::hidden, OverlayPhase::recording, OverlayPhase::finalizing,
                               OverlayPhase::compressing, OverlayPhase::empty}) {
        model.setPhase(phase);
        QSignalSpy selection(&model, &OverlayModel::selectionChanged);
        model.selectVariant(OverlayVariant::raw);
        EXPECT_EQ(selection.count(), 0);
        EXPECT_EQ(model.selection(), OverlayVariant::caveman);
    }
    EXPECT_EQ(variantChanges.size(), 2u);
}

TEST_F(OverlayFixture, WithoutARewrittenTextTheRewrittenVariantShowsTheRawText) {
    showResult(std::nullopt);
    model.selectVariant(OverlayVariant::raw);
    model.selectVariant(OverlayVariant::caveman);
    EXPECT_EQ(model.selection(), OverlayVariant::caveman);
    // With no rewritten text, switching back to caveman reports the raw text again, so both
    // reports are "raw words".
    EXPECT_EQ(variantChanges,
              (std::vector<QString>{QStringLiteral("raw words"), QStringLiteral("raw words")}));

    model.onVariantChange = nullptr; // a switch without a listener only changes the selection
    model.selectVariant(OverlayVariant::raw);
    EXPECT_EQ(model.selection(), OverlayVariant::raw);
}

// beginRecording clears the texts and selects caveman again, but it keeps the effectiveness line,
// the empty message and both callbacks. reset returns the line and the message to their defaults
// but keeps the selection the user made, here raw.
TEST_F(OverlayFixture, ResetKeepsTheSelectionAndBeginRecordingKeepsTheSpeedLineAndMessage) {
    showResult(QStringLiteral("rewritten"));
    model.setLiveText(QStringLiteral("live"));
    model.setEffectivenessLine(QStringLiteral("3.2× faster"));
    model.setEmptyMessage(QStringLiteral("Out of credits"));
    model.selectVariant(OverlayVariant::raw);

    bool closed = false;
    model.onClose = [&] { closed = true; };
    model.beginRecording();
    EXPECT_EQ(model.phase(), OverlayPhase::recording);
    EXPECT_TRUE(model.liveText().isEmpty());
    EXPECT_TRUE(model.rawText().isEmpty());
    EXPECT_EQ(model.cavemanText(), std::nullopt);
    EXPECT_EQ(model.selection(), OverlayVariant::caveman);
    EXPECT_EQ(model.effectivenessLine(), QStringLiteral("3.2× faster"));
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("Out of credits"));
    EXPECT_TRUE(model.onVariantChange && model.onClose);

    showResult(QStringLiteral("rewritten"));
    model.selectVariant(OverlayVariant::raw);
    model.reset();
    EXPECT_EQ(model.phase(), OverlayPhase::hidden);
    EXPECT_TRUE(model.liveText().isEmpty());
    EXPECT_TRUE(model.rawText().isEmpty());
    EXPECT_EQ(model.cavemanText(), std::nullopt);
    EXPECT_EQ(model.effectivenessLine(), std::nullopt);
    EXPECT_EQ(model.emptyMessage(), QStringLiteral("No speech detected"));
    EXPECT_EQ(model.selection(), OverlayVariant::raw);

    model.close();
    EXPECT_TRUE(closed);
}

TEST_F(OverlayFixture, BeginRecordingAssignsInItsOrder) {
    std::vector<QString> order;
    // Every signal appends its own name, so the order vector shows the order in which the fields
    // are assigned.
    for (auto [signal, name] : std::initializer_list<std::pair<void (OverlayModel::*)(), const char*>>{
             {&OverlayModel::liveTextChanged, "liveText"},
             {&OverlayModel::rawTextChanged, "rawText"},
             {&OverlayModel::cavemanTextChanged, "cavemanText"},
             {&OverlayModel::selectionChanged, "selection"},
             {&OverlayModel::phaseChanged, "phase"},
             {&OverlayModel::effectivenessLineChanged, "effectivenessLine"},
             {&OverlayModel::emptyMessageChanged, "emptyMessage"}})
        QObject::connect(&model, signal, &model,
                         [&order, name] { order.push_back(QString::fromLatin1(name)); });
    model.beginRecording();
    // beginRecording emits five signals and never emits effectivenessLine or emptyMessage, because
    // it leaves those two alone.
    EXPECT_EQ(order, (std::vector<QString>{"liveText", "rawText", "cavemanText", "selection", "phase"}));
    order.clear();
    model.reset();
    // reset emits phase first and emits no selection signal, because it keeps the selection.
    EXPECT_EQ(order, (std::vector<QString>{"phase", "liveText", "rawText", "cavemanText", "effectivenessLine",
                                           "emptyMessage"}));
}
