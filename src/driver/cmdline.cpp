// The command line of zam (see cmdline.hpp). Holds no state.
#include "driver/cmdline.hpp"

#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/param_text.hpp"

#include <cstdlib>

namespace zam {

namespace {

// Longer arguments are cut to this many characters before their blanks are trimmed.
constexpr std::size_t argument_field = 256;
// Room left for ".inp" in a 256-character file name.
constexpr std::size_t stem_limit = 252;


using driver_text::param_text;

// Works on its own copy, so the caller keeps the spelling as typed.
std::string lower(std::string text)
{
    lowcase(text, static_cast<std::int64_t>(text.size()));
    return text;
}

} // namespace

void verprint(int unit)
{
    io::write_line(unit, " ZAM Version: " + param_text("version") + " - " + param_text("revision") + " " +
                             param_text("archit"));
}

void usage(int unit)
{
    io::write_line(unit, "");
    for (const std::string_view line : usage_text)
        io::write_line(unit, line);
    io::write_line(unit, "");
}

void dryrunmsg(int /*unit*/, std::string_view /*title*/)
{
}

CmdLine cmdline(std::span<const std::string_view> args)
{
    const auto fetch = [&](std::size_t i) {
        // Blank-padded fields compare equal whatever trailing blanks an
        // argument brings; the name is kept as typed.
        return trimmed(args[i].substr(0, argument_field));
    };

    CmdLine line;
    line.progname = args.empty() ? std::string{} : fetch(0);
    line.input = std::string(default_input);
    // The program name is left out, so `count` is also the index of the last argument and `i <
    // count` means that another one follows.
    const std::size_t count = args.empty() ? 0 : args.size() - 1;
    bool dry_run = false;

    std::size_t i = 1;
    while (i <= count) {
        const std::string typed = fetch(i);
        const std::string word = lower(typed);
        const bool has_value = i < count;
        // The value is stepped over together with its option; otherwise the 4 of `-np 4` would be
        // taken as the input name. As the last argument, either option falls through to the final
        // branch.
        if ((word == "-np" || word == "-f") && has_value) {
            i += 2;
        } else if (word == "-v" || word == "-version" || word == "--version") {
            // Help and version are what was asked for, so they go where a
            // pipe (zam -h | less) reads them.
            verprint(6);
            dry_run = true;
            ++i;
        } else if (word == "-h" || word == "-help" || word == "--help") {
            usage(6);
            dry_run = true;
            ++i;
        } else if ((word == "-i" || word == "-input" || word == "--input") && has_value && !line.named) {
            line.input = fetch(i + 1);
            line.named = true;
            i += 2;
        } else if (word == "-err") {
            setival("stderr", 1);
            ++i;
        } else if (word == "-tim") {
            setival("tim", 1);
            ++i;
        } else if (!word.starts_with('-') && !line.named) {
            // Takes `typed`, not `word`: only option matching ignores case.
            line.input = typed;
            line.named = true;
            ++i;
        } else {
            ++i;
        }
    }

    // Acted on after the loop, so `-v -h` prints both texts before the run ends with status 0.
    if (dry_run) {
        io::write_line(6, "");
        io::write_line(6, " The program is exiting.");
        io::write_line(6, "");
        dryrunmsg(6, "ZAM dry run message:");
        io::flush_unit(6);
        std::exit(0);
    }
    return line;
}

JobNames job_names(std::string_view input)
{
    JobNames names;
    const std::size_t first = input.find_first_not_of(' ');
    names.input = first == std::string_view::npos ? std::string{} : trimmed(input.substr(first));
    names.job = Basename(names.input);
    // Equal lengths mean that Basename took nothing off, so the name gets the ending here. The
    // stem is cut first: 252 characters plus the 4 of ".inp" just fill 256.
    if (names.job.size() == names.input.size()) {
        names.input.resize(std::min(names.input.size(), stem_limit));
        names.input += ".inp";
    }
    return names;
}

} // namespace zam
