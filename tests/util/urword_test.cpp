/*
 * Pins down how URWORD cuts words out of a fixed-length line, converts them and reports failures,
 * and how URDCOM and the end-of-file stops behave. ICOL carries the position from one URWORD call
 * to the next, while ISTART and ISTOP bound the word found, all counted from 1. The last position
 * of the line is reserved: a missing word is placed there, and a failed quiet conversion leaves an
 * E in it. Stops arrive as fortio::ProgramStop, which the tests catch to read the status and
 * console text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "tests/util/unit_capture.h"
#include "util/text.h"

namespace kestraview::util {
namespace {

using testing::CapturedUnit;
using testing::InputUnit;

/// A line buffer of length L holding `text`, blank-padded.
std::string buffer(std::string_view text, std::size_t L) {
  // Text longer than L is cut here and shorter text is padded below, so the result has length L
  // either way.
  std::string s(text.substr(0, L));
  s.resize(L, ' ');
  return s;
}

struct Word {
  int ISTART;
  int ISTOP;
  int ICOL;  // after the call
};

// In the first case HOB1 ends at 6, the comma at 7 is consumed and ICOL becomes 8. The quoted word
// runs from 10 to 20 without its quotes, and ICOL 22 lies behind the closing quote at 21. Several
// commas in a row separate words just as one does: in A,,,B the second call goes straight to
// position 5.
TEST(Urword, WordBoundsAndColumn) {
  struct Case {
    const char* line;
    std::size_t L;
    std::vector<Word> words;  // successive calls from ICOL 1; the last is the missing word
  } cases[] = {
      {"  HOB1, 'my file.dat'  12", 40, {{3, 6, 8}, {10, 20, 22}, {24, 25, 27}, {40, 40, 40}}},
      {"A,,,B", 10, {{1, 1, 3}, {5, 5, 7}, {10, 10, 10}}},
      {"A\tB , C", 10, {{1, 1, 3}, {3, 3, 5}, {7, 7, 9}, {10, 10, 10}}},
      // An empty quoted word is the missing word, and ICOL moves behind the second quote.
      {"'' 5", 10, {{10, 10, 3}, {4, 4, 6}, {10, 10, 10}}},
      // A quote that does not start a word is an ordinary character; '"' has no meaning.
      {"it's \"x y\"", 20, {{1, 4, 6}, {6, 7, 9}, {9, 10, 12}, {20, 20, 20}}},
      // An unclosed quote takes the rest of the line, up to L-1.
      {"X 'rest of, line", 20, {{1, 1, 3}, {4, 19, 21}, {20, 20, 21}}},
      // A quote in position L-1 opens an empty word.
      {"AB      '", 10, {{1, 2, 4}, {10, 10, 11}}},
      // A word reaching the last position loses that character.
      {"ABCDE", 5, {{1, 4, 6}}},
      {"", 8, {{8, 8, 8}}},
  };
  for (const auto& c : cases) {
    std::string line = buffer(c.line, c.L);
    int ICOL = 1;
    // A start value that no case would produce, so that a write to N under NCODE 0 shows up.
    int N = -7;
    float R = -7.0f;
    for (const Word& w : c.words) {
      int ISTART = 0;
      int ISTOP = 0;
      URWORD(line, ICOL, ISTART, ISTOP, 0, N, R, 0, 12);
      EXPECT_EQ(ISTART, w.ISTART) << c.line;
      EXPECT_EQ(ISTOP, w.ISTOP) << c.line;
      EXPECT_EQ(ICOL, w.ICOL) << c.line;
    }
    EXPECT_EQ(line.back(), ' ') << c.line;
    EXPECT_EQ(N, -7) << "NCODE 0 leaves N alone";
  }
}

TEST(Urword, WordsOfALine) {
  std::string line = buffer("  HOB1, 'my file.dat'  12", 40);
  int ICOL = 1, ISTART = 0, ISTOP = 0, N = -1;
  float R = -1.0f;
  URWORD(line, ICOL, ISTART, ISTOP, 0, N, R, 0, 12);
  EXPECT_EQ(word_at(line, ISTART, ISTOP), "HOB1");
  URWORD(line, ICOL, ISTART, ISTOP, 0, N, R, 0, 12);
  EXPECT_EQ(word_at(line, ISTART, ISTOP), "my file.dat");
  // NCODE 2 converts the word to an integer in N; NCODE 3, used further down, converts it to a
  // real in R.
  URWORD(line, ICOL, ISTART, ISTOP, 2, N, R, 0, 12);
  EXPECT_EQ(word_at(line, ISTART, ISTOP), "12");
  EXPECT_EQ(N, 12);
  // The line is used up, so both bounds point at the blank last position, 40, and the conversion
  // gives 0 instead of an error.
  URWORD(line, ICOL, ISTART, ISTOP, 2, N, R, 0, 12);
  EXPECT_EQ(ISTART, 40);
  EXPECT_EQ(ISTOP, 40);
  EXPECT_EQ(N, 0) << "a missing number reads as 0";
  URWORD(line, ICOL, ISTART, ISTOP, 3, N, R, 0, 12);
  EXPECT_EQ(R, 0.0f);
  EXPECT_EQ(line.back(), ' ');
}

TEST(Urword, UpperCaseOnlyTheWord) {
  std::string line = buffer("abc 'de f' ghi", 20);
  int ICOL = 1, ISTART = 0, ISTOP = 0, N = 0;
  float R = 0.0f;
  // NCODE 1 changes the characters of the line itself between ISTART and ISTOP; later words keep
  // their case until their own call.
  URWORD(line, ICOL, ISTART, ISTOP, 1, N, R, 0, 12);
  EXPECT_EQ(line, buffer("ABC 'de f' ghi", 20));
  URWORD(line, ICOL, ISTART, ISTOP, 1, N, R, 0, 12);
  EXPECT_EQ(line, buffer("ABC 'DE F' ghi", 20));
  EXPECT_EQ(word_at(line, ISTART, ISTOP), "DE F");
}

TEST(Urword, ColumnOutsideTheLineSearchesNothing) {
  // 10 is the length of the line: its reserved last position cannot start a word, so it counts as
  // outside just like 11.
  for (int start : {0, -3, 10, 11}) {
    std::string line = buffer("7 8 9", 10);
    int ICOL = start, ISTART = 0, ISTOP = 0, N = -1;
    float R = -1.0f;
    URWORD(line, ICOL, ISTART, ISTOP, 2, N, R, 0, 12);
    EXPECT_EQ(ICOL, start);
    EXPECT_EQ(ISTART, 10);
    EXPECT_EQ(ISTOP, 10);
    EXPECT_EQ(N, 0);
    URWORD(line, ICOL, ISTART, ISTOP, 3, N, R, 0, 12);
    EXPECT_EQ(R, 0.0f);
  }
}

TEST(Urword, Conversions) {
  struct Case {
    const char* word;
    int NCODE;
    int N;
    float R;
  } cases[] = {
      {"12", 2, 12, 0.0f},
      {"-3", 2, -3, 0.0f},
      {"+7", 2, 7, 0.0f},
      {"2147483647", 2, 2147483647, 0.0f},
      {"-2147483648", 2, -2147483647 - 1, 0.0f},
      {"'1 2'", 2, 12, 0.0f},  // blanks inside the field are ignored
      {"5", 3, 0, 5.0f},
      {"1.5D2", 3, 0, 150.0f},
      {"1.5d2", 3, 0, 150.0f},
      {"-.5", 3, 0, -0.5f},
      {"2.", 3, 0, 2.0f},
      {"1.0E+05", 3, 0, 1.0e5f},
      {"1.5E-3", 3, 0, 1.5e-3f},
      {"1+5", 3, 0, 1.0e5f},  // an exponent written as a sign and an integer
      {"1.5-3", 3, 0, 1.5e-3f},
      {"0.1", 3, 0, 0.1f},
      {"12345678901234567890", 3, 0, 1.2345679e19f},  // 20 characters still fit
      {"1.0E-46", 3, 0, 0.0f},
  };
  for (const auto& c : cases) {
    std::string line = buffer(std::string("X ") + c.word, 40);
    // Position 3 lies just behind the leading "X ", so the word under test is found by the first
    // call.
    int ICOL = 3, ISTART = 0, ISTOP = 0, N = 0;
    float R = 0.0f;
    // IOUT -1 selects the quiet mode, in which a failure leaves an E in the last position instead
    // of a report and a stop. The check that follows therefore shows that the word was accepted.
    URWORD(line, ICOL, ISTART, ISTOP, c.NCODE, N, R, -1, 12);
    EXPECT_NE(line.back(), 'E') << c.word;
    if (c.NCODE == 2) {
      EXPECT_EQ(N, c.N) << c.word;
    } else {
      EXPECT_FLOAT_EQ(R, c.R) << c.word;
    }
  }
}

TEST(Urword, QuietConversionErrorMarksTheLine) {
  struct Case {
    const char* word;
    int NCODE;
  } cases[] = {
      {"1.5", 2},
      {"1.0E5", 2},
      {"abc", 2},
      {"-", 2},
      {"2147483648", 2},
      {"12345678901234567890", 2},
      {"123456789012345678901", 2},  // 21 characters
      {"1.5E", 3},
      {"abc", 3},
      {"0x10", 3},
      {"123456789012345678901", 3},  // valid, but longer than the field
      {"'1.0 E 2  0000000000000000'", 3},
      // Values a reader must not take silently.
      {"1.0E39", 3},
      {"NaN", 3},
      {"Inf", 3},
      {"-", 3},
      {"+", 3},
      {".", 3},
      {"E5", 3},
  };
  for (const auto& c : cases) {
    std::string line = buffer(std::string("A ") + c.word + " B", 40);
    // N and R both start at 99 because a failure must set both to 0, whichever of the two NCODE
    // asked for.
    int ICOL = 3, ISTART = 0, ISTOP = 0, N = 99;
    float R = 99.0f;
    URWORD(line, ICOL, ISTART, ISTOP, c.NCODE, N, R, -1, 12);
    EXPECT_EQ(N, 0) << c.word;
    EXPECT_EQ(R, 0.0f) << c.word;
    EXPECT_EQ(line.back(), 'E') << c.word;
    // The next word is still found (and the mark is blanked again).
    URWORD(line, ICOL, ISTART, ISTOP, 0, N, R, -1, 12);
    EXPECT_EQ(word_at(line, ISTART, ISTOP), "B") << c.word;
    EXPECT_EQ(line.back(), ' ');
  }
}

/// Runs URWORD on the second word of `text` expecting a stop; returns its status.
int stopped_status(std::string& line, int NCODE, int IOUT, int IN) {
  int ICOL = 1, ISTART = 0, ISTOP = 0, N = 0;
  float R = 0.0f;
  // NCODE 0 converts nothing; this call only moves ICOL past the first word.
  URWORD(line, ICOL, ISTART, ISTOP, 0, N, R, IOUT, IN);
  try {
    URWORD(line, ICOL, ISTART, ISTOP, NCODE, N, R, IOUT, IN);
  } catch (const fortio::ProgramStop& stop) {
    return stop.status();
  }
  // Reached only if URWORD returned normally; the failure is recorded here because the callers
  // look at nothing but the status.
  ADD_FAILURE() << "no stop";
  return 0;
}

TEST(Urword, ConversionReportAndStop) {
  struct Case {
    const char* line;
    int NCODE;
    // A positive value is reported as a file unit, right-aligned in five characters; 0 and -1 are
    // both reported as keyboard input.
    int IN;
    const char* heading;  // the report's second line
  } cases[] = {
      {"OBS 1.5 X", 2, 12, " FILE UNIT   12 : ERROR CONVERTING \"1.5\" TO AN INTEGER IN LINE:"},
      {"OBS 1.5Z X", 3, 7, " FILE UNIT    7 : ERROR CONVERTING \"1.5Z\" TO A REAL NUMBER IN LINE:"},
      {"OBS 1.5Z X", 3, 0, " KEYBOARD INPUT : ERROR CONVERTING \"1.5Z\" TO A REAL NUMBER IN LINE:"},
      {"OBS 'two words'", 2, -1,
       " KEYBOARD INPUT : ERROR CONVERTING \"two words\" TO AN INTEGER IN LINE:"},
      {"N 123456789012345678901", 3, 12,
       " FILE UNIT   12 : ERROR CONVERTING \"123456789012345678901\" TO A REAL NUMBER IN LINE:"},
  };
  for (const auto& c : cases) {
    // Unit 31 gets a new, empty file in each round, so the text compared below holds the report of
    // this case alone.
    CapturedUnit listing(31);
    std::string line = buffer(c.line, 30);
    EXPECT_EQ(stopped_status(line, c.NCODE, 31, c.IN), fortio::kExitError) << c.line;
    // The whole line buffer is shown, its reserved last position blank.
    EXPECT_EQ(listing.text(), std::string(" \n") + c.heading + "\n " + buffer(c.line, 30) + "\n")
        << c.line;
  }
}

TEST(Urword, ConsoleReportStopsWithErrorStatus) {
  std::string line = buffer("N x", 10);
  // With IOUT 0 there is no listing to read back, so the status alone is checked.
  EXPECT_EQ(stopped_status(line, 2, 0, 12), fortio::kExitError);
}

TEST(Urdcom, SkipsCommentLines) {
  struct Case {
    std::string file;
    std::string line;  // the data line returned
    std::string echo;  // what IOUT 31 receives
  } cases[] = {
      {"# one\n#two  \n data\nNEXT\n", " data", "   # one\n   #two\n"},
      {" # not a comment\nNEXT\n", " # not a comment", ""},
      {"data\r\nNEXT\n", "data", ""},
      // The echo shows the first 79 characters of a comment.
      {"#" + std::string(100, 'x') + "\nd\nNEXT\n", "d", "   #" + std::string(78, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    // Each file is read once without an echo and once with it; the line returned must be the same
    // both times.
    for (int iout : {0, 31}) {
      InputUnit in(12, c.file);
      CapturedUnit echo(31);
      // The question marks show that URDCOM blanks the rest of the buffer behind a short line.
      std::string line(200, '?');
      URDCOM(12, iout, line);
      EXPECT_EQ(line, buffer(c.line, 200)) << c.file;
      std::string next;
      // URDCOM must consume the data line and nothing behind it, so the next read has to give
      // NEXT.
      EXPECT_EQ(fortio::read_line(12, next), 0);
      EXPECT_EQ(next, "NEXT") << c.file;
      // Comments are echoed behind three blanks with their trailing blanks dropped; IOUT 0 must
      // leave the unit empty.
      EXPECT_EQ(echo.text(), iout > 0 ? c.echo : std::string()) << c.file;
    }
  }
}

TEST(Urdcom, EndOfFileStopsWithOneClearLine) {
  // The end comes at once, after a complete comment line, and after a comment without a final
  // newline.
  for (const char* content : {"", "# only a comment\n", "#a\n#b"}) {
    InputUnit in(12, content);
    // The call below passes IOUT 0, yet the message is still expected on kListingUnit.
    CapturedUnit listing(kListingUnit);
    std::string line(30, ' ');
    const std::string expected = "UNEXPECTED END OF FILE ON UNIT 12 (" + in.path() + ")";
    try {
      URDCOM(12, 0, line);
      ADD_FAILURE() << "no stop";
    } catch (const fortio::ProgramStop& stop) {
      EXPECT_NE(stop.status(), 0);
      EXPECT_EQ(stop.console(), expected);
    }
    EXPECT_EQ(listing.text(), " " + expected + "\n");
  }
}

TEST(StopEndOfFile, NamesUnitAndFileOnTheGivenListing) {
  // Only the unit number is passed on, so the file can be named only while this object keeps unit
  // 14 connected.
  InputUnit in(14, "");
  CapturedUnit listing(31);
  try {
    stop_end_of_file(14, 31);
  } catch (const fortio::ProgramStop& stop) {
    EXPECT_EQ(stop.status(), fortio::kExitError);
    EXPECT_EQ(stop.console(), "UNEXPECTED END OF FILE ON UNIT 14 (" + in.path() + ")");
  }
  EXPECT_EQ(listing.text(), " UNEXPECTED END OF FILE ON UNIT 14 (" + in.path() + ")\n");
}

TEST(StopEndOfFile, UnitWithoutFileAndReadErrors) {
  struct Case {
    int ios;
    const char* console;
  } cases[] = {
      {fortio::kIoEnd, "UNEXPECTED END OF FILE ON UNIT 44"},
      {fortio::kIoError, "ERROR READING UNIT 44"},
  };
  for (const auto& c : cases) {
    try {
      // Unit 44 is not connected here, so the message carries no file name in parentheses, and the
      // ios value picks the wording.
      stop_read_failure(c.ios, 44, 0);
      ADD_FAILURE() << "no stop";
    } catch (const fortio::ProgramStop& stop) {
      EXPECT_EQ(stop.status(), fortio::kExitError);
      EXPECT_EQ(stop.console(), c.console);
    }
  }
}

}  // namespace
}  // namespace kestraview::util
