/*
 * Turns the command line into values filed per option and a list of free words. One pass over the
 * words recognises long options, clusters of short ones and the "--" terminator, looking each
 * option up in the table to learn whether it takes a value. The first error ends the pass with its
 * text, leaving in `matches` what was read until then.
 */
#include "runner/cli/arguments.h"
#include "text/utf8.h"

namespace runner {

std::optional<std::string> read_arguments(const std::vector<std::string>& args, Matches& matches) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      matches.free.insert(matches.free.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          args.end());
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::size_t index = 0;
      const OptionSpec* option = find_long(name, index);
      if (option == nullptr) return "Unrecognized option: '" + std::string(name) + "'";
      if (!option->takes_value) {
        if (equals != std::string_view::npos) {
          return "Option '" + std::string(name) + "' does not take an argument";
        }
        matches.values[index].emplace_back();
      } else if (equals != std::string_view::npos) {
        matches.values[index].emplace_back(body.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // The next word is taken as the value unseen, even if it starts with "-".
        matches.values[index].push_back(args[++i]);
      } else {
        return "Argument to option '" + std::string(name) + "' missing";
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::size_t position = 1;
      while (position < arg.size()) {
        // Arguments are valid UTF-8: a short option is one whole character.
        const std::size_t length = text::decode_utf8(arg, position).length;
        const std::string_view letter = std::string_view(arg).substr(position, length);
        position += letter.size();
        std::size_t index = 0;
        const OptionSpec* option = find_short(letter, index);
        if (option == nullptr) return "Unrecognized option: '" + std::string(letter) + "'";
        if (!option->takes_value) {
          matches.values[index].emplace_back();
          continue;
        }
        // The rest of the word is the value as it stands: "-Xexperimental" gives "experimental",
        // while "-X=experimental" keeps the "=". With nothing left, the next word is used.
        if (position < arg.size()) {
          matches.values[index].push_back(arg.substr(position));
        } else if (i + 1 < args.size()) {
          matches.values[index].push_back(args[++i]);
        } else {
          return "Argument to option '" + std::string(letter) + "' missing";
        }
        break;
      }
      continue;
    }
    matches.free.push_back(arg);
  }
  // Long and short spellings share one index, so a mix of both counts as a repeat. This runs after
  // the whole pass, so an error met there is reported first.
  for (std::size_t index = 0; index < kOptions.size(); ++index) {
    if (!kOptions[index].repeatable && matches.values[index].size() > 1) {
      return "Option '" + display_name(kOptions[index]) + "' given more than once";
    }
  }
  return std::nullopt;
}

}  // namespace runner
