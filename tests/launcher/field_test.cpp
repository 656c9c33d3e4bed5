/*
 * Drives the launcher's query field without a window: editing commands, direct replacement, input
 * method composition and the pasteboard. Each test sets text and selection, calls the field as a
 * key press or input method would, then checks the text, the selection and how often the change
 * callback ran. Positions and lengths count UTF-16 code units, so an emoji such as 👍 takes two.
 */
#include "launcher/field.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "harness/sandbox.h"
#include "platform/platform.h"

namespace {

// A field whose changes are counted, on a private pasteboard in a sandbox.
struct Field : ::testing::Test {
  Sandbox sb;
  QueryView f;
  int changes = 0;
  // Read through the callback at the time of each call, so a test can switch it midway.
  bool secure = false;
  void SetUp() override {
    // Both variables must be in place before a test first asks for the pasteboard.
    ksSetEnv("XDG_RUNTIME_DIR", sb.path("runtime").c_str());
    ksSetEnv("KS_PASTEBOARD", "field");
    f.onChange = [this] { ++changes; };
    f.secure = [this] { return secure; };
  }
  void TearDown() override {
    ksSetEnv("KS_PASTEBOARD", nullptr);
    ksSetEnv("XDG_RUNTIME_DIR", nullptr);
  }
  // The text goes in first, then the selection is written straight into the field, unclamped.
  // Neither step runs onChange, so the counter shows only what the tested call did.
  void set(const std::string& s, int64_t loc, int64_t len = 0) {
    f.setStringValue(s);
    f.sel = {loc, len};
  }
};

}  // namespace

TEST_F(Field, CommandsEditByClusterAndWord) {
  struct Case {
    const char* text;
    int64_t loc, len;
    EditCommand cmd;
    const char* after;
    int64_t caret;
  } cases[] = {
      // A family emoji is eleven code units and one user-perceived character.
      {"a👨‍👩‍👧", 12, 0, EditCommand::DeleteBackward, "a", 1},
      {"e\u0301x", 0, 0, EditCommand::DeleteForward, "x", 0},
      {"abc", 1, 1, EditCommand::DeleteBackward, "ac", 1},
      {"abc", 3, 0, EditCommand::DeleteForward, "abc", 3},
      {"one  two", 8, 0, EditCommand::DeleteWordBackward, "one  ", 5},
      {"one  ", 5, 0, EditCommand::DeleteWordBackward, "", 0},
      {"one two", 4, 2, EditCommand::DeleteWordBackward, "o", 0},
      {"hello world", 6, 2, EditCommand::DeleteToBeginningOfLine, "rld", 0},
      {"a👍b", 3, 0, EditCommand::MoveLeft, "a👍b", 1},
      {"a👍b", 1, 0, EditCommand::MoveRight, "a👍b", 3},
      {"abc", 1, 2, EditCommand::MoveRight, "abc", 3},
      {"abc", 1, 2, EditCommand::MoveLeft, "abc", 1},
      {"ab", 2, 0, EditCommand::MoveRight, "ab", 2},
      {"one two", 2, 0, EditCommand::MoveWordRight, "one two", 7},
      {"one two", 5, 0, EditCommand::MoveWordLeft, "one two", 0},
      {"one two", 5, 0, EditCommand::MoveToEndOfLine, "one two", 7},
  };
  // A selection changes what a command does. Plain deletes remove just the selection, and moves
  // collapse it to its near edge. Word and line deletes also take what lies before it: "one two"
  // with "tw" selected loses "one tw" and leaves "o".
  for (const Case& c : cases) {
    set(c.text, c.loc, c.len);
    changes = 0;
    EXPECT_TRUE(f.doCommandBySelector(c.cmd));
    EXPECT_EQ(f.stringValue(), c.after) << c.text << " " << static_cast<int>(c.cmd);
    EXPECT_EQ(f.sel, (FieldRange{c.caret, 0})) << c.text << " " << static_cast<int>(c.cmd);
    // Moves count as a change too, and so do commands at the end of the text that alter nothing.
    EXPECT_EQ(changes, 1);
  }
  changes = 0;
  // An unknown command is refused, so the caller can tell that it was not handled.
  EXPECT_FALSE(f.doCommandBySelector(EditCommand::Other));
  EXPECT_EQ(changes, 0);
}

TEST_F(Field, ReplaceClampsAndInsertReplaces) {
  set("abc", 0);
  // The range starts past the end and is clamped to {3, 0}, which makes this an append.
  f.replace({10, 5}, u"X");
  EXPECT_EQ(f.stringValue(), "abcX");
  EXPECT_EQ(f.sel, (FieldRange{4, 0}));
  f.replace({1, 100}, u"Z");
  EXPECT_EQ(f.stringValue(), "aZ");
  set("hello", 1, 3);
  f.insertText("EY", {kNotFound, 0});  // replaces the selection
  EXPECT_EQ(f.stringValue(), "hEYo");
  EXPECT_EQ(f.sel, (FieldRange{3, 0}));
  // An explicit range wins over the selection; only the "h" goes.
  f.insertText("!", {0, 1});
  EXPECT_EQ(f.stringValue(), "!EYo");
  // The two insertions count; replace does not report by itself.
  EXPECT_EQ(changes, 2);
}

TEST_F(Field, CompositionChangesOnlyWhenCommitted) {
  set("ab", 1, 1);
  f.setMarkedText("ka", {2, 0});
  // Each marked text replaces the one before it, so "ka" leaves nothing behind.
  f.setMarkedText("か", {1, 0});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(f.stringValue(), "a");  // the selection went when composing began
  EXPECT_EQ(f.displayText(), "aか");
  EXPECT_TRUE(f.hasMarkedText());
  EXPECT_EQ(f.markedRange(), (FieldRange{1, 1}));
  // Ending the composition keeps its text and is the moment the change is reported.
  f.unmarkText();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.stringValue(), "aか");
  EXPECT_FALSE(f.hasMarkedText());
  EXPECT_EQ(f.markedRange(), (FieldRange{kNotFound, 0}));
  f.unmarkText();  // nothing marked: nothing happens
  EXPECT_EQ(changes, 1);
  f.setMarkedText("x", {1, 0});
  // Empty marked text cancels the composition.
  f.setMarkedText("", {0, 0});
  EXPECT_FALSE(f.hasMarkedText());
  f.setMarkedText("x", {1, 0});
  f.insertText("X");  // a commit replaces the composition
  EXPECT_EQ(f.stringValue(), "aかX");
  EXPECT_FALSE(f.hasMarkedText());
}

TEST_F(Field, InputMethodQueries) {
  set("hello", 2);
  FieldRange actual;
  // The range is cut to the five units of "hello", and the part really used comes back through the
  // second argument.
  EXPECT_EQ(f.attributedSubstringForProposedRange({3, 10}, &actual), "lo");
  EXPECT_EQ(actual, (FieldRange{3, 2}));
  EXPECT_EQ(f.attributedSubstringForProposedRange({9, 1}, &actual), "");
  EXPECT_EQ(actual, (FieldRange{5, 0}));
  // The answer is the end of the text, not the caret at 2.
  EXPECT_EQ(f.characterIndexForPoint(), 5);
}

TEST_F(Field, CopyCutPasteFollowTheSecureRule) {
  auto pb = ksPasteboard();
  set("one two", 4, 3);
  f.copy();
  EXPECT_EQ(pb->string().value_or(""), "two");
  pb->setString("first\nsecond\r\nthird");
  set("x", 1);
  f.paste();
  // Each line break character becomes one space, so "\r\n" leaves two.
  EXPECT_EQ(f.stringValue(), "xfirst second  third");
  pb->setString("keep");
  secure = true;
  set("secret", 0, 6);
  EXPECT_EQ(f.displayText(), "••••••");
  f.copy();
  EXPECT_EQ(pb->string().value_or(""), "keep");
  // In secure mode a cut still deletes the selection but leaves the pasteboard as it was.
  f.cut();
  EXPECT_EQ(f.stringValue(), "");
  EXPECT_EQ(pb->string().value_or(""), "keep");
  secure = false;
  set("abc", 0, 3);
  f.cut();
  EXPECT_EQ(pb->string().value_or(""), "abc");
  pb->clear();
  changes = 0;
  // With nothing to paste, no change is reported.
  f.paste();
  EXPECT_EQ(changes, 0);
  set("abc", 1);
  f.selectAll();
  EXPECT_EQ(f.sel, (FieldRange{0, 3}));
}
