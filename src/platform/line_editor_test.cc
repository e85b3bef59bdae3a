#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

// The inputs of a script: bytes below 32 and 127 are control bytes, every
// other byte a character.
std::vector<TypedInput> Inputs(std::string_view script) {
  std::vector<TypedInput> inputs;
  for (char c : script) {
    const auto byte = static_cast<std::uint8_t>(c);
    const bool control = byte < 0x20 || byte == 0x7F;
    inputs.push_back({control ? TypedInput::Kind::kControl : TypedInput::Kind::kCharacter, byte});
  }
  return inputs;
}

struct Edited {
  std::optional<std::string> line;  // nothing while the line is open
  std::string steps;                // per input: "." ignored, "e" echoed, "E" ended
  Screen screen;
  bool afterCarriageReturn = false;
};

// Feeds the inputs one by one to a line that starts behind "? " on row 1,
// up to the end of the line.
Edited Edit(const std::vector<TypedInput>& inputs, std::size_t limit = 255, bool afterCarriageReturn = false) {
  Edited edited;
  edited.screen.Write("? ");
  LineEditor editor(edited.screen, limit, afterCarriageReturn);
  for (const TypedInput& input : inputs) {
    const LineEditor::Step step = editor.Add(input);
    edited.steps += step == LineEditor::Step::kIgnored ? '.' : step == LineEditor::Step::kEchoed ? 'e' : 'E';
    if (step == LineEditor::Step::kEnded) {
      edited.line = editor.line();
      break;
    }
  }
  edited.afterCarriageReturn = editor.afterCarriageReturn();
  return edited;
}

TEST(LineEditor, KeyByKey) {
  struct Case {
    const char* what;
    std::vector<TypedInput> inputs;
    std::optional<std::string> line;
    std::string steps;
    std::string row1;
    bool afterCarriageReturn;
  };
  const Case cases[] = {
      {"Enter by CR", Inputs("abc\r"), "abc", "eeeE", "? abc", true},
      {"Enter by LF", Inputs("abc\n"), "abc", "eeeE", "? abc", false},
      {"Backspace and DEL", Inputs("abd\bc\177c\r"), "abc", "eeeeeeeE", "? abc", true},
      {"Backspace at the start", Inputs("\b\177x\r"), "x", "..eE", "? x", true},
      {"control bytes ignored", Inputs("\x01x\x1B\t\r"), "x", ".e..E", "? x", true},
      {"open", Inputs("ab"), std::nullopt, "ee", "? ab", false},
      {"a character of a control byte's value",
       {{TypedInput::Kind::kCharacter, 0x01}, {TypedInput::Kind::kCharacter, 0x0D}, {TypedInput::Kind::kControl, 0x0D}},
       "\x01\x0D",
       "eeE",
       "? \x01\x0D",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Edited edited = Edit(c.inputs);
    EXPECT_EQ(edited.line, c.line);
    EXPECT_EQ(edited.steps, c.steps);
    EXPECT_EQ(edited.screen.RowText(1), c.row1);
    EXPECT_EQ(edited.afterCarriageReturn, c.afterCarriageReturn);
    if (c.line) {
      EXPECT_EQ(edited.screen.cursorRow(), 2);
      EXPECT_EQ(edited.screen.cursorColumn(), 1);
    }
  }
}

TEST(LineEditor, LineFeedOfTheLastCarriageReturn) {
  struct Case {
    std::string script;
    bool afterCarriageReturn;
    std::optional<std::string> line;
    std::string steps;
  };
  const Case cases[] = {
      {"\nx\r", true, "x", ".eE"},  // the LF of the CR LF before ends no empty line
      {"\n", false, "", "E"},       // a LF alone is Enter
      {"\r", true, "", "E"},        // a second CR is an empty line
      {"\x08\n", true, "", ".E"},   // a key between: the LF is Enter
      {"x\x08\n", true, "", "eeE"},
  };
  for (const Case& c : cases) {
    Edited edited = Edit(Inputs(c.script), 255, c.afterCarriageReturn);
    EXPECT_EQ(edited.line, c.line) << c.script;
    EXPECT_EQ(edited.steps, c.steps) << c.script;
  }
}

TEST(LineEditor, BackspaceOverARowBoundary) {
  struct Case {
    int typed;  // 'a's behind the prompt
    int erased;
    std::string row1;
    std::string row2;
    int cursorRow;
    int cursorColumn;
  };
  const Case cases[] = {
      // 78 fill row 1 and leave the cursor on column 80, the next byte wraps.
      {78, 1, "? " + std::string(77, 'a'), "", 1, 80},  {79, 1, "? " + std::string(78, 'a'), "", 2, 1},
      {80, 2, "? " + std::string(78, 'a'), "", 2, 1},   {80, 3, "? " + std::string(77, 'a'), "", 1, 80},
      {81, 1, "? " + std::string(78, 'a'), "aa", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.typed) + " typed, " + std::to_string(c.erased) + " erased");
    Edited edited = Edit(Inputs(std::string(static_cast<std::size_t>(c.typed), 'a') +
                                std::string(static_cast<std::size_t>(c.erased), '\x08')));
    EXPECT_EQ(edited.screen.RowText(1), c.row1);
    EXPECT_EQ(edited.screen.RowText(2), c.row2);
    EXPECT_EQ(edited.screen.cursorRow(), c.cursorRow);
    EXPECT_EQ(edited.screen.cursorColumn(), c.cursorColumn);
  }
}

TEST(LineEditor, LineIsCutAtTheLimit) {
  Edited edited = Edit(Inputs("abcdef\x08xy\r"), 4);
  EXPECT_EQ(edited.line, "abcx");
  EXPECT_EQ(edited.screen.RowText(1), "? abcx");
}

}  // namespace
}  // namespace tarnwick::platform
