/*
 * Interprets a terminal capability string as a small stack program and returns the bytes it
 * produces. Expander::run copies plain text and hands each '%' to operation(), which pushes
 * parameters and constants, computes on the stack, or pops a value and formats it into the output.
 * Conditionals have no syntax tree: %t and %e just move the read position forward through skip().
 * A malformed operation throws ExpandError, whereas a string that ends inside an operation quietly
 * yields what was written so far.
 */
#include "text/term_expand.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace text {
namespace {

// Widths and precisions beyond this are refused rather than filled: a broken entry must not
// make a colour change write megabytes.
constexpr std::uint32_t kMaxField = 65535;

// Being noreturn, it lets functions such as pop_number end in a call to it without returning a
// value.
[[noreturn]] void fail(std::string message) { throw ExpandError(std::move(message)); }

// Two's-complement wrap-around: the language's arithmetic is that of 32-bit integers, and a
// signed overflow must not be undefined here.
std::int32_t wrap(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// The defaults are what a bare %d or %s uses. Precision is optional because ".0" differs from no
// precision: it prints the number 0 as no digits at all.
struct FormatFields {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  std::uint32_t width = 0;
  std::optional<std::uint32_t> precision;
};

std::string digits_of(std::uint32_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  // Takes digits from the lowest up, each put in front. The loop body runs at least once, so 0
  // gives "0" and not an empty string.
  do {
    text.insert(text.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return text;
}

// Pads `body` (after `prefix`, a sign or "0x") to the field width as printf does.
std::string pad(std::string prefix, std::string body, const FormatFields& fields, bool zero_fill) {
  const std::size_t length = prefix.size() + body.size();
  // The width is a minimum: longer text is never cut.
  if (length >= fields.width) return prefix + body;
  const std::size_t fill = fields.width - length;
  // Left alignment wins over zero filling, as zeros after a number would change its value.
  if (fields.left) return prefix + body + std::string(fill, ' ');
  // Zeros go between prefix and digits: -5 in width 4 becomes "-005", where spaces would give "
  // -5".
  if (zero_fill) return prefix + std::string(fill, '0') + body;
  return std::string(fill, ' ') + prefix + body;
}

std::string format_number(char conversion, std::int32_t value, const FormatFields& fields) {
  std::string prefix;
  std::string body;
  if (conversion == 'd') {
    // Negated as unsigned, because the lowest value, -2147483648, has no positive counterpart in
    // 32 signed bits.
    const std::uint32_t magnitude = value < 0 ? 0u - bits(value) : bits(value);
    body = digits_of(magnitude, 10, false);
    if (value < 0)
      prefix = "-";
    else if (fields.plus)
      prefix = "+";
    else if (fields.space)
      prefix = " ";
  } else {
    const unsigned base = conversion == 'o' ? 8 : 16;
    // Octal and hexadecimal show the bit pattern without a sign: -1 in %x is "ffffffff".
    body = digits_of(bits(value), base, conversion == 'X');
  }
  if (fields.precision) {
    if (*fields.precision == 0 && value == 0) body.clear();
    // Precision is a minimum count of digits: 5 with precision 3 becomes "005". The sign is held
    // in the prefix and not counted.
    if (body.size() < *fields.precision) body.insert(0, *fields.precision - body.size(), '0');
  }
  if (fields.alternate) {
    // Runs after the precision, whose zeros may already serve as the octal marker: 8 under %#.3o
    // is "010" and gets no further zero.
    if (conversion == 'o' && (body.empty() || body.front() != '0'))
      body.insert(body.begin(), '0');
    else if (conversion == 'x' && value != 0)
      prefix = "0x";
    else if (conversion == 'X' && value != 0)
      prefix = "0X";
  }
  // As in printf, a precision turns the zero flag off for numbers.
  return pad(std::move(prefix), std::move(body), fields, fields.zero && !fields.precision);
}

class Expander {
 public:
  // Parameters are copied, so %i changes only this expansion's copies. Those past the ninth are
  // ignored, and missing ones keep the default value.
  Expander(std::string_view capability, std::span<const TermValue> params, StaticVariables& statics)
      : text_(capability), statics_(statics) {
    for (std::size_t i = 0; i < params.size() && i < params_.size(); ++i) params_[i] = params[i];
  }

  // Meant to be called once per object: it consumes the text and moves the output out.
  std::string run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c != '%') {
        out_ += c;
        continue;
      }
      if (at_end()) break;
      if (!operation(text_[pos_++])) break;
    }
    return std::move(out_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  TermValue pop() {
    if (stack_.empty()) fail("stack is empty");
    TermValue value = std::move(stack_.back());
    stack_.pop_back();
    return value;
  }

  std::int32_t pop_number() {
    TermValue value = pop();
    if (const auto* number = std::get_if<std::int32_t>(&value)) return *number;
    fail("non-number on stack with %s");
  }

  void push(std::int32_t value) { stack_.emplace_back(value); }

  // Runs the operation after a '%'; false when the string ends inside it.
  bool operation(char op) {
    switch (op) {
      case '%': out_ += '%'; return true;
      case 'c': {
        const std::int32_t value = pop_number();
        // Checked because the value is written as one raw byte; the cast would otherwise drop the
        // higher bits.
        if (value < 0 || value > 255) fail("Formatting argument out of range");
        out_ += static_cast<char>(value);
        return true;
      }
      case 'd':
      case 'o':
      case 'x':
      case 'X':
      case 's': format(op, FormatFields{}); return true;
      case 'p': {
        if (at_end()) return false;
        const char digit = text_[pos_++];
        if (digit < '1' || digit > '9') fail("bad param number");
        stack_.push_back(params_[static_cast<std::size_t>(digit - '1')]);
        return true;
      }
      case 'P':
      case 'g': {
        if (at_end()) return false;
        // The name is resolved before %P pops, so a bad name is reported even when the stack is
        // empty.
        TermValue* variable = variable_named(text_[pos_++]);
        if (variable == nullptr)
          fail(op == 'P' ? "bad variable name in %P" : "bad variable name in %g");
        if (op == 'P')
          *variable = pop();
        else
          stack_.push_back(*variable);
        return true;
      }
      case '\'': {
        // Two bytes must remain, the constant and its closing quote. The constant is taken unseen,
        // so it may itself be a quote or a '%'.
        if (text_.size() - pos_ < 2) return false;
        const char constant = text_[pos_];
        if (text_[pos_ + 1] != '\'') fail("malformed character constant");
        pos_ += 2;
        // Through unsigned char, bytes from 0x80 up push 128 to 255 and not negative numbers.
        push(static_cast<unsigned char>(constant));
        return true;
      }
      case '{': return integer_constant();
      case 'l': {
        TermValue value = pop();
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) fail("a non-str was used with %l");
        push(static_cast<std::int32_t>(text->size()));
        return true;
      }
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '<':
      case '>':
      case 'A':
      case 'O': {
        // The operand pushed last comes off first, so %p1%p2%- computes the first parameter minus
        // the second.
        const std::int32_t right = pop_number();
        const std::int32_t left = pop_number();
        push(binary(op, left, right));
        return true;
      }
      case '!': push(pop_number() == 0 ? 1 : 0); return true;
      case '~': push(wrap(~bits(pop_number()))); return true;
      case 'i':
        // Adds one to the first two parameters, for terminals that count from 1: 4 and 9 become 5
        // and 10. Only later %p operations see the change, and strings are left alone.
        for (std::size_t i = 0; i < 2; ++i) {
          if (auto* number = std::get_if<std::int32_t>(&params_[i]))
            *number = wrap(bits(*number) + 1);
        }
        return true;
      // Nothing to do when reached in running code; these marks matter to skip(), which counts
      // them to find the matching end.
      case '?':
      case ';': return true;
      case 't':
        // A true condition simply runs on into the next part.
        if (pop_number() == 0) skip(true);
        return true;
      // Running into %e means the part before it was taken, so the rest up to %; is passed over.
      case 'e': skip(false); return true;
      case ':':
      case '#':
      case ' ':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return format_spec(op);
      default: break;
    }
    std::string message = "unrecognized format option ";
    const auto byte = static_cast<unsigned char>(op);
    // For example, byte 0xE9 becomes the two bytes C3 A9.
    if (byte < 0x80) {
      message += op;
    } else {
      // Read as Latin-1, so that the message stays valid UTF-8.
      message += static_cast<char>(0xC0 | (byte >> 6));
      message += static_cast<char>(0x80 | (byte & 0x3F));
    }
    fail(std::move(message));
  }

  TermValue* variable_named(char name) {
    // Lower-case variables last for this expansion; upper-case ones live in the caller's
    // StaticVariables and carry over to later expansions.
    if (name >= 'a' && name <= 'z') return &dynamic_[static_cast<std::size_t>(name - 'a')];
    if (name >= 'A' && name <= 'Z') return &statics_.values[static_cast<std::size_t>(name - 'A')];
    return nullptr;
  }

  bool integer_constant() {
    // 64 bits leave room to test after multiplying, since the value before each step is at most
    // 2147483647. No sign is accepted, and %{} pushes 0.
    std::int64_t value = 0;
    for (;;) {
      if (at_end()) return false;
      const char c = text_[pos_++];
      if (c == '}') break;
      if (c < '0' || c > '9') fail("bad int constant");
      value = value * 10 + (c - '0');
      if (value > std::numeric_limits<std::int32_t>::max()) fail("int constant too large");
    }
    push(static_cast<std::int32_t>(value));
    return true;
  }

  static std::int32_t binary(char op, std::int32_t left, std::int32_t right) {
    switch (op) {
      case '+': return wrap(bits(left) + bits(right));
      case '-': return wrap(bits(left) - bits(right));
      case '*': return wrap(bits(left) * bits(right));
      case '/':
      case 'm':
        // Division by zero gives 0; the one quotient that overflows wraps around.
        if (right == 0) return 0;
        // Handled apart because -2147483648 / -1 is undefined in C++, and so is its remainder.
        // Here the quotient wraps to -2147483648 and the remainder is 0.
        if (right == -1) return op == '/' ? wrap(0u - bits(left)) : 0;
        return op == '/' ? left / right : left % right;
      case '&': return wrap(bits(left) & bits(right));
      case '|': return wrap(bits(left) | bits(right));
      case '^': return wrap(bits(left) ^ bits(right));
      case '=': return left == right ? 1 : 0;
      case '<': return left < right ? 1 : 0;
      case '>': return left > right ? 1 : 0;
      case 'A': return left != 0 && right != 0 ? 1 : 0;
      default:  // 'O'
        return left != 0 || right != 0 ? 1 : 0;
    }
  }

  // Moves past the part of a conditional that is not taken: for a false %t to just after the
  // matching %e or %; (`to_else`), for an %e reached from a taken part to just after the
  // matching %;. Nested conditionals are stepped over whole.
  void skip(bool to_else) {
    int depth = 0;
    while (pos_ < text_.size()) {
      // Each '%' takes the next byte with it, so the "%%" in "%%e" is passed as a literal percent
      // and its 'e' is not mistaken for an else.
      if (text_[pos_++] != '%') continue;
      if (at_end()) return;
      const char c = text_[pos_++];
      if (c == '?') {
        ++depth;
      } else if (c == ';') {
        if (depth == 0) return;
        --depth;
      } else if (c == 'e' && to_else && depth == 0) {
        return;
      }
    }
  }

  // %[[:]flags][width[.precision]][doxXs], starting at its first character after the '%'.
  bool format_spec(char first) {
    // The state only moves forward, which settles what a '0' means: in %05d it is the zero flag,
    // in %10d a digit of the width.
    enum class State { Flags, Width, Precision } state = State::Flags;
    FormatFields fields;
    char c = first;
    // The colon lets '-' and '+' be flags: %- subtracts, while %:-5d aligns left in five columns.
    if (c == ':') {
      if (at_end()) return false;
      c = text_[pos_++];
    }
    for (;;) {
      if (c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's') {
        format(c, fields);
        return true;
      }
      if (c == 'c') fail("bad FormatOp char");
      if (state == State::Flags && c == '-') {
        fields.left = true;
      } else if (state == State::Flags && c == '+') {
        fields.plus = true;
      } else if (state == State::Flags && c == ' ') {
        fields.space = true;
      } else if (state == State::Flags && c == '#') {
        fields.alternate = true;
      } else if (state == State::Flags && c == '0') {
        fields.zero = true;
      } else if (state != State::Precision && c >= '0' && c <= '9') {
        state = State::Width;
        fields.width = fields.width * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so the product stays below 655360 and cannot wrap.
        if (fields.width > kMaxField) fail("format width overflow");
      } else if (state != State::Precision && c == '.') {
        state = State::Precision;
        // Set as soon as the dot is read, so "%.d" means precision 0.
        fields.precision = 0;
      } else if (state == State::Precision && c >= '0' && c <= '9') {
        *fields.precision = *fields.precision * 10 + static_cast<std::uint32_t>(c - '0');
        if (*fields.precision > kMaxField) fail("format precision overflow");
      } else {
        fail("invalid format specifier");
      }
      if (at_end()) return false;
      c = text_[pos_++];
    }
  }

  void format(char conversion, const FormatFields& fields) {
    TermValue value = pop();
    if (conversion == 's') {
      std::string text;
      // %s also accepts a number and prints it in decimal; the numeric conversions refuse a
      // string.
      if (auto* string = std::get_if<std::string>(&value))
        text = std::move(*string);
      else
        text = std::to_string(std::get<std::int32_t>(value));
      // For %s precision is a maximum, counted in bytes: "bold" under %.2s gives "bo".
      if (fields.precision && text.size() > *fields.precision) text.resize(*fields.precision);
      out_ += pad({}, std::move(text), fields, false);
      return;
    }
    const auto* number = std::get_if<std::int32_t>(&value);
    if (number == nullptr) fail("non-number on stack with %s");
    out_ += format_number(conversion, *number, fields);
  }

  // A view of the caller's string, which must outlive the expansion.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<TermValue> stack_;
  std::array<TermValue, 9> params_{};
  std::array<TermValue, 26> dynamic_{};
  StaticVariables& statics_;
};

}  // namespace

std::string expand_term_capability(std::string_view capability, std::span<const TermValue> params,
                                   StaticVariables& statics) {
  // Every call starts with an empty stack and fresh lower-case variables. Static variables are
  // written directly, so those set before an ExpandError keep their new values.
  return Expander(capability, params, statics).run();
}

}  // namespace text
