/*
 * Turns the option table from shownGroups() into three texts: a troff manual page, a bash
 * completion script and a JSON reference. Each builder walks the groups and options anew and
 * returns its whole text as one string, so the three share no state and can be called in any
 * order. The manual page sends the table's text through small escaping helpers, while the
 * completion turns option names into patterns of a shell case statement. An option added to the
 * table reaches all three texts without a change here.
 */
#include <tetrastereo/sweep/documents.h>

#include <sstream>
#include <string>

#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/program_version.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/sweep/command_line.h>

namespace tetrastereo {
namespace {

// Text as troff prints it: a backslash and a minus escaped, and no line
// that starts with a control character.
std::string troff(const std::string& text) {
  // Works on plain text only: "--rng" becomes "\-\-rng" and a backslash becomes "\e", so text that
  // already holds troff escapes would print them literally.
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // The zero-width "\&" goes in after the escaping loop, which would otherwise escape its
  // backslash too. A text ".B" becomes "\&.B" and is printed instead of being run as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string bold(const std::string& text) { return "\\fB" + troff(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + troff(text) + "\\fR"; }

// Splits the names at commas and drops the space after each, so that every name gets its own bold
// font and the commas stay roman. "-b, --board" with the value "NX,NY,NZ" gives "\fB\-b\fR,
// \fB\-\-board\fR \fINX,NY,NZ\fR"; a flag, whose value name is empty, ends after its names.
std::string optionNames(const ShownOption& option) {
  std::string names;
  std::istringstream parts(option.names);
  for (std::string name; std::getline(parts, name, ',');) {
    if (name.starts_with(" ")) name.erase(0, 1);
    names += (names.empty() ? "" : ", ") + bold(name);
  }
  return option.valueName.empty() ? names : names + " " + italic(option.valueName);
}

}  // namespace

std::string sweepManualPage() {
  std::string page = ".TH TETRASTEREO\\-SWEEP 1 \"\" \"tetrastereo " + std::string(kProgramVersion) +
                     "\" \"User Commands\"\n"
                     ".SH NAME\n"
                     "tetrastereo\\-sweep \\- configurable experiments on deformed polycrystals\n"
                     ".SH SYNOPSIS\n"
                     ".B tetrastereo\\-sweep\n[\\fIOPTIONS\\fR]\n"
                     ".SH DESCRIPTION\n" +
                     troff(kSweepSummary) + "\n.SH OPTIONS\n";
  for (const ShownGroup& group : shownGroups()) {
    page += ".SS " + troff(group.title) + "\n";
    for (const ShownOption& option : group.options)
      page += ".TP\n" + optionNames(option) + "\n" + troff(option.help) + "\n";
  }
  page += ".SH EXAMPLES\n";
  for (const SweepExample& example : sweepExamples())
    page += ".TP\n" + bold(example.command) + "\n" + troff(example.what) + "\n";
  // The footer's lines keep their layout: the matrices line up.
  page += ".SH NOTES\n.nf\n";
  std::istringstream footer(kExperimentHelpFooter);
  // Each line is escaped on its own, so that a leading dot or quote is caught on every line of the
  // footer.
  for (std::string line; std::getline(footer, line);) page += troff(line) + "\n";
  page += ".fi\n.SH SEE ALSO\n.BR tetrastereo (1)\n";
  return page;
}

std::string sweepBashCompletion() {
  std::string options, files, directories, choices;
  for (const ShownGroup& group : shownGroups())
    for (const ShownOption& option : group.options) {
      std::istringstream parts(option.names);
      // The same names are joined in two ways: with spaces in `options`, as a word list for
      // compgen, and with bars here, as a case pattern. "-b, --board" becomes "-b|--board", so
      // either spelling completes the same values.
      std::string names;
      for (std::string name; std::getline(parts, name, ',');) {
        if (name.starts_with(" ")) name.erase(0, 1);
        options += (options.empty() ? "" : " ") + name;
        names += (names.empty() ? "" : "|") + name;
      }
      if (option.takesFile) files += (files.empty() ? "" : "|") + names;
      if (option.takesDirectory) directories += (directories.empty() ? "" : "|") + names;
      // An option with a fixed set of words gets a case arm of its own. The words are joined by
      // spaces and compgen splits them there again, so a choice has to be a single word.
      if (!option.choices.empty()) {
        std::string words;
        for (const std::string& word : option.choices) words += (words.empty() ? "" : " ") + word;
        choices += "    " + names + ") COMPREPLY=($(compgen -W \"" + words +
                   "\" -- \"$current\")); return ;;\n";
      }
    }
  // The script looks at the word before the cursor first: bash takes the first arm that matches,
  // so an option's choices come before files and directories. Each arm returns, and only when none
  // matches are the option names offered.
  return "# bash completion of tetrastereo-sweep, made from its option table\n"
         "_tetrastereo_sweep() {\n"
         "  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  case $previous in\n" +
         choices + "    " + files + ") COMPREPLY=($(compgen -f -- \"$current\")); return ;;\n" +
         "    " + directories + ") COMPREPLY=($(compgen -d -- \"$current\")); return ;;\n" +
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"" +
         options +
         "\" -- \"$current\"))\n"
         "}\n"
         "complete -o default -F _tetrastereo_sweep tetrastereo-sweep\n";
}

std::string sweepReferenceJson() {
  JsonValue::Array groups;
  for (const ShownGroup& group : shownGroups()) {
    JsonValue::Array options;
    for (const ShownOption& option : group.options) {
      JsonValue::Array choices;
      for (const std::string& word : option.choices) choices.push_back(jsonString(word));
      // The names stay one string here, as in "-b, --board", and an option without choices gets an
      // empty array, so every option has the same keys.
      options.push_back(jsonObject({{"names", jsonString(option.names)},
                                    {"long_name", jsonString(option.longName)},
                                    {"value", jsonString(option.valueName)},
                                    {"help", jsonString(option.help)},
                                    {"choices", jsonArray(std::move(choices))}}));
    }
    groups.push_back(jsonObject(
        {{"title", jsonString(group.title)}, {"options", jsonArray(std::move(options))}}));
  }
  JsonValue::Array examples;
  for (const SweepExample& example : sweepExamples())
    examples.push_back(jsonObject(
        {{"command", jsonString(example.command)}, {"what", jsonString(example.what)}}));
  std::ostringstream out;
  writeJson(out, jsonObject({{"program", jsonString("tetrastereo-sweep")},
                             {"version", jsonString(kProgramVersion)},
                             {"summary", jsonString(kSweepSummary)},
                             {"groups", jsonArray(std::move(groups))},
                             {"examples", jsonArray(std::move(examples))},
                             {"notes", jsonString(kExperimentHelpFooter)}}));
  return out.str() + "\n";
}

}  // namespace tetrastereo
