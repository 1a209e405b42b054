// The parameterized-string expander: every operation and every error, as tables.
#include "text/term_expand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {
namespace {

// Runs capability strings through the expander and compares the output, or the message of the
// error, with a table. Both tables share this row type: in the first the last field is the
// expected output, in the second the expected error text. Table rows go through a helper that
// gives each expansion fresh static variables, so their order does not matter. The test of static
// variables calls the expander directly instead, because there one store has to live through
// several calls. A last test feeds it random strings.
struct Case {
  std::string_view capability;
  std::vector<TermValue> params;
  std::string expected;
};

std::string expand(std::string_view capability, const std::vector<TermValue>& params) {
  StaticVariables statics;
  return expand_term_capability(capability, params, statics);
}

TEST(Expand, Operations) {
  using namespace std::string_literals;
  // Two rows traced. In %6.3d with -7 the precision makes it -007 and the width adds two blanks;
  // in %06.3d with 7 the precision switches the zero flag off, so blanks fill the width. In the
  // colour chain, 12 is not below 8 but is below 16, so the output is 9 followed by 12 - 8 = 4,
  // which gives 94. Operands come off a stack, last one first: pushing nine parameters and
  // printing nine times gives them in reverse.
  const std::vector<Case> cases = {
      // Plain bytes, %% and a sequence cut off at the end.
      {"\x1b[0m", {}, "\x1b[0m"},
      {"100%%", {}, "100%"},
      {"ab%", {}, "ab"},
      {"ab%p", {}, "ab"},
      {"ab%{12", {}, "ab"},
      {"ab%'x", {}, "ab"},
      // Parameters; missing ones are 0.
      {"\x1b[3%p1%dm", {1}, "\x1b[31m"},
      {"%p9%d%p2%d%p1%d", {7, 8}, "087"},
      {"%p1%p2%p3%p4%p5%p6%p7%p8%p9%d%d%d%d%d%d%d%d%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "987654321"},
      // %d with flags, width and precision, as printf.
      {"%p1%d", {-42}, "-42"},
      {"%p1%5d|", {42}, "   42|"},
      {"%p1%:-5d|", {42}, "42   |"},
      {"%p1%05d", {-42}, "-0042"},
      {"%p1%:+d", {42}, "+42"},
      {"%p1% d", {42}, " 42"},
      {"%p1%.4d", {42}, "0042"},
      {"%p1%6.3d", {-7}, "  -007"},
      {"%p1%06.3d", {7}, "   007"},
      {"%p1%.0d|", {0}, "|"},
      {"%p1%d", {-2147483647 - 1}, "-2147483648"},
      // %o %x %X, unsigned, with the alternate form.
      {"%p1%o", {8}, "10"},
      {"%p1%#o", {8}, "010"},
      {"%p1%#o", {0}, "0"},
      {"%p1%x%p1%X", {255}, "ffFF"},
      {"%p1%#x|%p2%#x", {255, 0}, "0xff|0"},
      {"%p1%#X", {255}, "0XFF"},
      {"%p1%#06x", {255}, "0x00ff"},
      {"%p1%x", {-1}, "ffffffff"},
      {"%p1%:+x", {10}, "a"},
      // %s and %c.
      {"%p1%s", {"text"s}, "text"},
      {"[%p1%6s]", {"ab"s}, "[    ab]"},
      {"[%p1%:-6s]", {"ab"s}, "[ab    ]"},
      {"[%p1%.2s]", {"abcdef"s}, "[ab]"},
      {"%p1%s", {12}, "12"},
      {"%p1%c%p2%c", {65, 0}, "A\0"s},
      {"%p1%c", {255}, "\xff"},
      // Constants and %l.
      {"%'A'%d", {}, "65"},
      {"%'%'%c", {}, "%"},
      {"%{0}%{2147483647}%d%d", {}, "21474836470"},
      {"%{}%d", {}, "0"},
      {"%p1%l%d", {"four"s}, "4"},
      {"%p1%l%d", {""s}, "0"},
      // Arithmetic, with 32-bit wrap-around, division by zero giving 0.
      {"%{7}%{3}%+%d %{7}%{3}%-%d %{7}%{3}%*%d %{7}%{3}%/%d %{7}%{3}%m%d", {}, "10 4 21 2 1"},
      {"%p1%{3}%/%d %p1%{3}%m%d", {-7}, "-2 -1"},
      {"%{7}%{0}%/%d %{7}%{0}%m%d", {}, "0 0"},
      {"%p1%{1}%+%d", {2147483647}, "-2147483648"},
      {"%p1%p2%/%d %p1%p2%m%d", {-2147483647 - 1, -1}, "-2147483648 0"},
      {"%{2147483647}%{2}%*%d", {}, "-2"},
      // Bit operators.
      {"%{12}%{10}%&%d %{12}%{10}%|%d %{12}%{10}%^%d %{0}%~%d", {}, "8 14 6 -1"},
      // Comparisons and logic.
      {"%{1}%{2}%<%d%{1}%{2}%>%d%{2}%{2}%=%d", {}, "101"},
      {"%p1%{2}%<%d", {-5}, "1"},
      {"%{2}%{0}%A%d%{2}%{3}%A%d%{0}%{0}%O%d%{0}%{5}%O%d", {}, "0101"},
      {"%{0}%!%d%{7}%!%d", {}, "10"},
      // %i adds one to the first two parameters only.
      {"%i%p1%d;%p2%d;%p3%d", {1, 2, 3}, "2;3;3"},
      {"%i%p1%s%p2%d", {"x"s, 5}, "x6"},
      // Variables: dynamic ones start as 0 and are the expansion's own.
      {"%p1%Pa%ga%ga%+%d", {21}, "42"},
      {"%gz%d", {}, "0"},
      {"%p1%Pa%gb%d", {5}, "0"},
      // Conditionals: plain, else-if chains, nesting, and %e inside a skipped part.
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {3}, "\x1b[33m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {12}, "\x1b[94m"},
      {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
       {200},
       "\x1b[38;5;200m"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", {1, 0}, "B"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;", {0, 1}, "C"},
      {"%?%p1%tyes%;.", {0}, "."},
      {"%?%p1%t%%e%;ok", {0}, "ok"},
      {"%?%p1%t1%e2%;", {0}, "2"},
      {"%e%;x", {}, "x"},
  };
  for (const Case& c : cases) {
    // The capability is printed with its control bytes escaped, so a failing row does not send
    // escape sequences to the terminal.
    SCOPED_TRACE(testing::Message()
                 << "capability " << testing::PrintToString(std::string(c.capability)));
    EXPECT_EQ(expand(c.capability, c.params), c.expected);
  }
}

TEST(Expand, StaticVariablesOutliveAnExpansion) {
  StaticVariables statics;
  // The string reads C, adds 1, stores it and prints it. C starts as 0, so the first run prints 1
  // and the second, with the same store, 2. The capital letter makes the variable static; the
  // lower-case c below starts from 0 in each run.
  const std::string_view counter = "%gC%{1}%+%PC%gC%d";
  EXPECT_EQ(expand_term_capability(counter, {}, statics), "1");
  EXPECT_EQ(expand_term_capability(counter, {}, statics), "2");
  // Dynamic variables do not.
  EXPECT_EQ(expand_term_capability("%gc%{1}%+%Pc%gc%d", {}, statics), "1");
  EXPECT_EQ(expand_term_capability("%gc%{1}%+%Pc%gc%d", {}, statics), "1");
}

TEST(Expand, ErrorsNameTheFault) {
  using namespace std::string_literals;
  // The rows sit at the edge of what is allowed where there is one: 2147483648 is one more than a
  // 32-bit int holds, and 256 one more than a byte. %+ with a single value on the stack fails on
  // its second operand. The unknown byte E9 is reported as the character U+00E9, so the message
  // itself stays valid UTF-8.
  const std::vector<Case> cases = {
      {"%d", {}, "stack is empty"},
      {"%{1}%+", {}, "stack is empty"},
      {"%?%t", {}, "stack is empty"},
      {"%Pa", {}, "stack is empty"},
      {"%p1%l", {3}, "a non-str was used with %l"},
      {"%z", {}, "unrecognized format option z"},
      {"%\xe9", {}, "unrecognized format option \xc3\xa9"},
      {"%{1}%P1", {}, "bad variable name in %P"},
      {"%g!", {}, "bad variable name in %g"},
      {"%p0", {}, "bad param number"},
      {"%pa", {}, "bad param number"},
      {"%'ab'", {}, "malformed character constant"},
      {"%{2147483648}", {}, "int constant too large"},
      {"%{-1}", {}, "bad int constant"},
      {"%{1a}", {}, "bad int constant"},
      {"%p1%65536d", {1}, "format width overflow"},
      {"%p1%5q", {1}, "invalid format specifier"},
      {"%p1%5.2.1d", {1}, "invalid format specifier"},
      {"%p1%:-5-d", {1}, "invalid format specifier"},
      {"%p1%.65536d", {1}, "format precision overflow"},
      {"%p1%d", {"text"s}, "non-number on stack with %s"},
      {"%p1%{1}%+", {"text"s}, "non-number on stack with %s"},
      {"%?%p1%t%;", {"text"s}, "non-number on stack with %s"},
      {"%p1%5c", {65}, "bad FormatOp char"},
      {"%p1%c", {256}, "Formatting argument out of range"},
      {"%p1%c", {-1}, "Formatting argument out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "capability " << testing::PrintToString(std::string(c.capability)));
    try {
      const std::string out = expand(c.capability, c.params);
      // Without this line a capability that expands when it should fail would pass unnoticed.
      ADD_FAILURE() << "expanded to " << testing::PrintToString(out);
    } catch (const ExpandError& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
  }
}

// Random strings over the language's own bytes: every one expands or fails with an expansion
// error, and nothing else happens (the sanitizers watch the rest).
TEST(Expand, RandomStringsExpandOrFailCleanly) {
  // The percent sign is there four times, so that operations turn up more often than plain text.
  const std::string_view alphabet = "%%%%pPgl'{}0123456789:#.-+ dxXoscAOi?te;!~=<>&|^*/mzZa";
  // The fixed start value makes each run produce the same strings, so a failure can be repeated.
  std::uint32_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps at 32 bits by definition. The upper 16 bits are used because the
    // low bits of such a generator repeat after short cycles.
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string capability;
    const std::size_t length = next() % 24;
    for (std::size_t i = 0; i < length; ++i) capability += alphabet[next() % alphabet.size()];
    StaticVariables statics;
    // The number runs from -20 to 279, so it also falls outside the 0 to 255 that %c accepts. The
    // cast comes before the subtraction, which would otherwise wrap in unsigned arithmetic. The
    // second parameter is a string, which reaches the type errors.
    const std::vector<TermValue> params = {static_cast<std::int32_t>(next() % 300) - 20,
                                           std::string("ab")};
    try {
      const std::string out = expand_term_capability(capability, params, statics);
      // Widths and precisions from 65536 up are refused, and a capability has at most 23
      // characters. Two fields such as %p1%65535d, ten characters each, fit in that and give
      // 131070 bytes, so the limit leaves room for them but catches output that runs away.
      EXPECT_LT(out.size(), 200000u) << capability;
    } catch (const ExpandError&) {
      // A fault of the capability: what the expander may do with such a string.
    }
  }
}

}  // namespace
}  // namespace text
