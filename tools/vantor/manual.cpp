#include "manual.h"

#include <cctype>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#ifndef VANTOR_TOOL_VERSION
#define VANTOR_TOOL_VERSION "0"
#endif

namespace vantor_tool {
namespace {

// Text for roff: backslashes and hyphens escaped, and no line that begins
// with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// The commands under `app` with the words that lead to them ("cache verify").
void Walk(const CLI::App& app, const std::string& path,
          std::vector<std::pair<std::string, const CLI::App*>>* out) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
    out->emplace_back(name, sub);
    Walk(*sub, name, out);
  }
}

std::vector<const CLI::Option*> Options(const CLI::App& app) {
  return app.get_options([](const CLI::Option*) { return true; });
}

std::string Usage(const std::string& path, const CLI::App& app) {
  std::string usage = "vantor " + path;
  for (const CLI::Option* opt : Options(app)) {
    if (opt->get_positional()) usage += " " + opt->get_name();
  }
  if (!app.get_subcommands([](const CLI::App*) { return true; }).empty()) usage += " ACTION";
  return usage;
}

}  // namespace

std::string ManPage(const CLI::App& app, const std::string& exit_codes, const std::string& files) {
  std::ostringstream m;
  m << ".\\\" Made by vantor help --man from the tool's own --help texts.\n"
    << ".TH VANTOR 1 \"\" \"vantor " VANTOR_TOOL_VERSION "\" \"User Commands\"\n"
    << ".SH NAME\nvantor \\- a command\\-line host and inspector for vantorlib\n"
    << ".SH SYNOPSIS\n.B vantor\n.I COMMAND\n.RI [ OPTIONS ]\n.br\n.B vantor help\n"
    << ".RI [ COMMAND ]\n.SH DESCRIPTION\n"
    << Roff(app.get_description()) << "\n";
  m << ".SH OPTIONS\n";
  for (const CLI::Option* opt : Options(app)) {
    m << ".TP\n.B " << Roff(opt->get_name(false, true)) << "\n"
      << Roff(opt->get_description()) << "\n";
  }
  m << ".SH COMMANDS\n";
  std::vector<std::pair<std::string, const CLI::App*>> commands;
  Walk(app, "", &commands);
  for (const auto& [path, sub] : commands) {
    m << ".SS \"" << Roff(Usage(path, *sub)) << "\"\n" << Roff(sub->get_description()) << "\n";
    for (const CLI::Option* opt : Options(*sub)) {
      if (opt == sub->get_help_ptr()) continue;  // every command has -h, --help
      std::string name = opt->get_name(false, true);
      if (!opt->get_positional() && opt->get_type_size() != 0 && !opt->get_type_name().empty())
        name += " " + opt->get_type_name();
      m << ".TP\n.B " << Roff(name) << "\n" << Roff(opt->get_description()) << "\n";
    }
    const std::string footer = sub->get_footer();
    if (!footer.empty()) m << ".PP\n.nf\n" << Roff(footer) << "\n.fi\n";
  }
  m << ".SH \"EXIT STATUS\"\n.nf\n" << Roff(exit_codes) << ".fi\n";
  m << ".SH FILES\n.nf\n" << Roff(files) << ".fi\n";
  m << ".SH \"SEE ALSO\"\n/usr/share/doc/libvantorlib\\-dev/vantor.md and the other pages "
    << "there (package libvantorlib\\-dev).\n";
  return m.str();
}

std::string BashCompletion(const CLI::App& app) {
  std::vector<std::pair<std::string, const CLI::App*>> commands;
  Walk(app, "", &commands);
  commands.insert(commands.begin(), {"", &app});
  std::ostringstream words, values;
  std::vector<std::string> seen;
  for (const auto& [path, sub] : commands) {
    std::string list;
    for (const CLI::App* s : sub->get_subcommands([](const CLI::App*) { return true; }))
      list += s->get_name() + " ";
    for (const CLI::Option* opt : Options(*sub)) {
      if (opt->get_positional() && opt->get_name().find("FILE") != std::string::npos)
        list += "@files ";
      for (const std::string& l : opt->get_lnames()) list += "--" + l + " ";
      if (opt->get_positional() || opt->get_type_size() == 0) continue;
      // Values: the choices of a type like "file|behavior|N", or file names.
      // A check may add its own text after a colon ("text|prometheus:{...}").
      const std::string full_type = opt->get_type_name();
      const std::string type = full_type.substr(0, full_type.find(':'));
      std::string choices;
      if (type.find("FILE") != std::string::npos) {
        choices = "@files";
      } else if (type.find('|') != std::string::npos) {
        std::istringstream parts(type);
        for (std::string part; std::getline(parts, part, '|');) {
          if (!part.empty() && std::islower(static_cast<unsigned char>(part[0])))
            choices += part + " ";
        }
      }
      for (const std::string& l : opt->get_lnames()) {
        const std::string key = "--" + l;
        bool known = false;
        for (const std::string& k : seen) known = known || k == key;
        if (choices.empty() || known) continue;
        seen.push_back(key);
        values << "    " << key << ") echo \"" << choices << "\" ;;\n";
      }
    }
    words << "    \"" << path << "\") echo \"" << list << "\" ;;\n";
  }
  std::ostringstream s;
  s << "# bash completion for vantor; made by vantor help --bash-completion from its --help.\n"
    << "_vantor_words() {\n  case \"$1\" in\n"
    << words.str() << "  esac\n}\n"
    << "_vantor_values() {\n  case \"$1\" in\n"
    << values.str() << "  esac\n}\n"
    << "_vantor() {\n"
    << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path= i w\n"
    << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "    w=${COMP_WORDS[i]}\n"
    << "    [[ $w == -* ]] && continue\n"
    << "    if [[ \" $(_vantor_words \"$path\") \" == *\" $w \"* ]]; then path=${path:+$path }$w; "
       "fi\n"
    << "  done\n"
    << "  local v\n"
    << "  v=$(_vantor_values \"$prev\")\n"
    << "  if [[ $v == @files ]]; then\n"
    << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
    << "    return\n"
    << "  elif [[ -n $v ]]; then\n"
    << "    COMPREPLY=($(compgen -W \"$v\" -- \"$cur\"))\n"
    << "    return\n"
    << "  fi\n"
    << "  local list\n"
    << "  list=$(_vantor_words \"$path\")\n"
    << "  if [[ \" $list \" == *\" @files \"* && $cur != -* ]]; then\n"
    << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
    << "    return\n"
    << "  fi\n"
    << "  COMPREPLY=($(compgen -W \"${list//@files/}\" -- \"$cur\"))\n"
    << "}\n"
    << "complete -F _vantor vantor\n";
  return s.str();
}

}  // namespace vantor_tool
