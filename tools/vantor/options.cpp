// The command line, described with CLI11: the commands, their options, their
// help with an example, and the exit codes.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "api/status_names.h"
#include "cli.h"
#include "manual.h"

namespace vantor_tool {
namespace {

const char kExitCodes[] =
    "Exit codes:\n"
    "  0  the answer was OK (cache verify: the library answers from the file)\n"
    "  1  the library returned a failure status (cache: the file is not sound)\n"
    "  2  bad usage\n"
    "  3  the library could not be loaded, or a file could not be read\n";

// Where Debian's prometheus-node-exporter reads its textfile collector's files.
const char kTextfileFolder[] = "/var/lib/prometheus/node-exporter";

const char kFiles[] =
    "Files:\n"
    "  vantorlib.ini         the settings a new handle reads (sections VTDL_FILE and\n"
    "                        VTDL_BEHAVIOR): beside the library, beside vantor, or in the\n"
    "                        current folder, the first found\n"
    "  vantorlib_log.ini     the library's log settings: beside vantor, beside the\n"
    "                        library, or in the current folder\n"
    "  /dev/shm/PerfCounterOfEngineType1, /dev/shm/PerfCounterOfEngineType2\n"
    "                        the counter blocks of files and behaviours (counters)\n"
    "  vnr_file_cache.dat, vnr_behavior_cache.dat\n"
    "                        the cache files in the DataPath folder (cache)\n";

// Leaves *out untouched on failure. Base 0 also reads a leading 0 as octal, so 010 is 8.
bool ParseUnsigned(const std::string& text, uint32_t* out) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // The whole text has to be used up, so "12ms" is refused, and so is 4294967296, one more than 32
  // bits hold. The minus sign is tested because strtoull accepts "-1" and wraps it to a large
  // positive number.
  if (errno || !end || *end || end == text.c_str() || text[0] == '-' || v > 0xFFFFFFFFull)
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseEngine(const std::string& text, int32_t* out) {
  if (text == "file") {
    *out = VTDL_FILE;
  } else if (text == "behavior" || text == "behaviour") {
    *out = VTDL_BEHAVIOR;
  } else {
    uint32_t v;
    // Larger numbers would turn negative in the int32_t that holds the engine type.
    if (!ParseUnsigned(text, &v) || v > 0x7FFFFFFF) return false;
    *out = static_cast<int32_t>(v);
  }
  return true;
}

// An option holding an unsigned number (decimal, or hexadecimal after 0x).
void AddUnsigned(CLI::App* app, const std::string& name, uint32_t* target, const std::string& help,
                 uint32_t min = 0, uint32_t max = 0xFFFFFFFFu) {
  // Parsing through a callback gives these options the hexadecimal form and the range check. The
  // callback runs later, during the parse, so the name is captured by value and the target has to
  // live until then.
  app->add_option_function<std::string>(
         name,
         [name, target, min, max](const std::string& v) {
           uint32_t n = 0;
           if (!ParseUnsigned(v, &n) || n < min || n > max) {
             throw CLI::ValidationError(name, "needs a number from " + std::to_string(min) +
                                                  " to " + std::to_string(max) + ", not " + v);
           }
           *target = n;
         },
         help)
      ->type_name("N");
}

void AddJson(CLI::App* app, Options* o) {
  app->add_flag("--json", o->json, "print one JSON object per result, one a line");
}

void AddEngineOption(CLI::App* app, Options* o) {
  app->add_option_function<std::string>(
         "--engine",
         [o](const std::string& v) {
           if (!ParseEngine(v, &o->engine))
             throw CLI::ValidationError("--engine", "takes file, behavior or a number, not " + v);
         },
         "engine type (default file)")
      ->type_name("file|behavior|N");
}

void AddHandleOptions(CLI::App* app, Options* o) {
  AddEngineOption(app, o);
  app->add_option_function<std::string>(
         "--set",
         [o](const std::string& v) {
           const size_t eq = v.find('=');
           if (eq == std::string::npos || eq == 0)
             throw CLI::ValidationError("--set", "takes NAME=VALUE, not " + v);
           o->settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         },
         "a setting by its INI name (repeatable)")
      ->type_name("NAME=VALUE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false)
      ->trigger_on_parse();
  app->add_flag("--reset-counters", o->reset_counters,
                "create the handle even when vantorlib.ini turns EnablePerfCounter on, which "
                "resets the counters every host of the engine type shares");
}

void AddKeyOptions(CLI::App* app, Options* o) {
  AddUnsigned(app, "--key-version", &o->key_version,
              "key structure version (default 0x1003 for files, 0x2001 for behaviours)");
  // Option names count from 1 and the arrays from 0: --digest1 fills digests[0] and --number4
  // fills numbers[3].
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i + 1);
    AddUnsigned(app, "--number" + n, &o->numbers[i], "key number " + n);
    app->add_option("--digest" + n, o->digests[i], "key digest " + n + ", 40 hexadecimal digits")
        ->type_name("HEX");
  }
  app->add_option("--engine-name", o->engine_name, "engine name of the key")->type_name("NAME");
  auto* input = app->add_option("--input", o->input_file,
                                "request input from a file, or - for standard input")
                    ->type_name("FILE|-");
  // Giving both --data and --input is a parse error, so ReadInput never has to choose between two
  // inputs from the command line.
  app->add_option("--data", o->data, "request input given inline (default: the text vantor)")
      ->type_name("TEXT")
      ->excludes(input);
}

}  // namespace

// A status without a public name is shown as its decimal number, so messages always have something
// to print.
std::string StatusName(int32_t status) {
  const std::string_view name = corvane::vantor::PublicStatusName(status);
  return name.empty() ? std::to_string(status) : std::string(name);
}

// Gives back a spelling that ParseEngine accepts for the engine types it produced; "behaviour"
// comes back as "behavior".
std::string EngineLabel(int32_t engine) {
  if (engine == VTDL_FILE) return "file";
  if (engine == VTDL_BEHAVIOR) return "behavior";
  return std::to_string(engine);
}

int ParseCommandLine(int argc, char** argv, Options* o) {
  CLI::App app{
      "vantor: a command-line host for vantorlib. It creates a handle, applies --set\n"
      "options by INI name, and runs one command against it.",
      "vantor"};
  app.footer(std::string("Run 'vantor help COMMAND' for a command's options and an example.\n\n") +
             kExitCodes + "\n" + kFiles);
  app.require_subcommand(0, 1);
  // Options are "--name" on every system: a word that starts with '/' is a
  // file (CLI11 would read it as an option on Windows). Inherited by the
  // subcommands added below.
  app.allow_windows_style_options(false);
  bool version = false;
  app.add_flag("--version", version, "print the tool's and the library's versions");

  auto* cmd_version = app.add_subcommand("version", "print the library version (vtGetVersion)");
  AddJson(cmd_version, o);
  cmd_version->footer("Example:\n  vantor version");

  auto* config = app.add_subcommand("config", "list every setting of a new handle");
  AddHandleOptions(config, o);
  AddJson(config, o);
  config->footer("Example:\n  vantor config --engine behavior --set ThreadCount=8");

  auto* query = app.add_subcommand("query", "ask one question (vtQuery) and print the answer");
  AddHandleOptions(query, o);
  AddKeyOptions(query, o);
  AddUnsigned(query, "--repeat", &o->repeat, "ask N times one after the other", 1, 10000);
  AddUnsigned(query, "--threads", &o->threads, "ask from N threads at once", 1, 10000);
  AddJson(query, o);
  query->footer(
      "Example:\n"
      "  vantor query --engine file --digest1 00112233445566778899aabbccddeeff00112233 \\\n"
      "      --engine-name my-engine --data 'file features' --set "
      "ServerHost=query.example.com\n\n" +
      std::string(kExitCodes));

  auto* probe = app.add_subcommand("probe", "run the server status check (vtChkServerStatus)");
  AddHandleOptions(probe, o);
  AddUnsigned(probe, "--timeout", &o->timeout_ms, "time-out in milliseconds (0: QueryTimeout)");
  AddJson(probe, o);
  probe->footer("Example:\n  vantor probe --timeout 3000 --set ServerHost=query.example.com");

  auto* compose =
      app.add_subcommand("compose", "compose a request on a no-socket handle and print it");
  AddHandleOptions(compose, o);
  AddKeyOptions(compose, o);
  compose->add_option("--body-out", o->body_out, "write the request body to FILE")
      ->type_name("FILE");
  AddJson(compose, o);
  compose->footer(
      "Example:\n"
      "  vantor compose --digest1 00112233445566778899aabbccddeeff00112233 --body-out body.bin");

  auto* counters =
      app.add_subcommand("counters", "print the shared-memory counters of an engine type");
  AddEngineOption(counters, o);
  counters
      ->add_option("--interval", o->interval_seconds,
                   "sample every SECONDS: one line per sample, counts as deltas per second, "
                   "gauges as they are")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 86400.0));
  AddUnsigned(counters, "--count", &o->count,
              "with --interval: stop after N samples (default: run until stopped)", 1);
  counters->add_option("--format", o->format, "text, or prometheus (the text exposition format)")
      ->type_name("text|prometheus")
      ->check(CLI::IsMember({"text", "prometheus"}).description(""));
  counters
      ->add_option("--output", o->output_file,
                   "with --format prometheus: replace FILE (a temporary file beside it, then a "
                   "rename) instead of printing; with --interval, at every interval")
      ->type_name("FILE");
  AddJson(counters, o);
  counters->footer(std::string("Examples:\n"
                               "  vantor counters --engine file\n"
                               "  vantor counters --interval 1 --count 10\n"
                               "  vantor counters --format prometheus --interval 15 \\\n"
                               "      --output ") +
                   kTextfileFolder +
                   "/vantorlib.prom\n"
                   "      (a complete exporter for node_exporter's textfile collector)");

  auto* cache = app.add_subcommand("cache", "inspect a cache file (read only)");
  cache->require_subcommand(1);
  const struct {
    const char* name;
    const char* help;
  } cache_actions[] = {
      {"stats", "entry count, bytes, and how many entries expire within an hour, a day, later"},
      {"verify",
       "check the file as the library reads it: exit 0 when the library answers from it (what "
       "it reads past is a warning), 1 with the reason when it does not"},
      {"dump", "list the entries: key, expiry (UTC), value size, value as text or hexadecimal"},
  };
  for (const auto& a : cache_actions) {
    auto* sub = cache->add_subcommand(a.name, a.help);
    sub->add_option("FILE", o->cache_file,
                    "the cache file (vnr_file_cache.dat, vnr_behavior_cache.dat)")
        ->required();
    AddJson(sub, o);
    sub->add_flag("--strict", o->strict,
                  "the stricter reading: a header length that is not the file's, or bytes after "
                  "the last entry, is a fault (exit 1) too");
    sub->footer(std::string("Example:\n  vantor cache ") + a.name +
                " /var/lib/myhost/vnr_file_cache.dat");
    sub->callback([o, name = std::string(a.name)] { o->cache_action = name; });
  }
  cache->footer("Example:\n  vantor cache verify /var/lib/myhost/vnr_file_cache.dat\n\n" +
                std::string(kExitCodes));

  std::vector<std::string> topic;
  auto* help = app.add_subcommand("help", "print the help of a command");
  help->add_option("COMMAND", topic, "the command (and a cache action)");
  bool man = false, completion = false;
  help->add_flag("--man", man, "print this help as a manual page (man(7) roff)");
  help->add_flag("--bash-completion", completion, "print a bash completion script for vantor");
  help->footer("Example:\n  vantor help cache verify\n  vantor help --man | man -l -");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (version) {
    o->command = "--version";
    return -1;
  }
  if (help->parsed() && (man || completion)) {
    std::cout << (man ? ManPage(app, kExitCodes, kFiles) : BashCompletion(app));
    return kExitOk;
  }
  if (help->parsed()) {
    CLI::App* target = &app;
    std::string path = "vantor";
    for (const std::string& name : topic) {
      try {
        target = target->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
        std::fprintf(stderr, "vantor: no command %s\n", name.c_str());
        return kExitUsage;
      }
      path += " " + name;
    }
    // The formatter directly: App::help() would show the help command's own.
    std::cout << target->get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal);
    return kExitOk;
  }
  const auto chosen = app.get_subcommands();
  if (chosen.empty()) {
    std::cerr << app.help();
    return kExitUsage;
  }
  o->command = chosen.front()->get_name();
  return -1;
}

}  // namespace vantor_tool
