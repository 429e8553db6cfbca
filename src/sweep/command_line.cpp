#include <tetrastereo/sweep/command_line.h>

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/program_version.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/run_output.h>

namespace tetrastereo {

int parseSweepOptions(int argc, const char* const* argv, Experiment& experiment) {
  CLI::App app{
      "Runs the grain-structure experiment with a configuration from the command line and "
      "writes one row per replicate, intensity and para.",
      "tetrastereo-sweep"};
  app.set_version_flag("--version", versionLine());
  app.footer(kExperimentHelpFooter);
  // The text CLI11 reads for each option of the table, by its name: one
  // for a value, every file for a list of files.
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> files;
  std::map<std::string, CLI::Option*> registered;
  for (const ExperimentOption& option : experimentOptions()) {
    CLI::Option* added = nullptr;
    const std::string help = option.help;
    if (option.kind == OptionKind::kFlag)
      added = app.add_flag(option.name, help);
    else if (option.kind == OptionKind::kFiles)
      added = app.add_option(option.name, files[option.name], help);
    else
      added = app.add_option(option.name, values[option.name], help);
    if (option.typeName != nullptr) added->type_name(option.typeName);
    if (option.needs != nullptr) added->needs(registered.at(option.needs));
    registered[option.name] = added;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    reportLine(std::string(e.what()) + "; see --help");
    return kUsageError;
  }

  GivenOptions given;
  for (const ExperimentOption& option : experimentOptions()) {
    if (app.count(option.name) == 0) continue;
    if (option.kind == OptionKind::kFlag)
      given.push_back({option.name, {}});
    else if (option.kind == OptionKind::kFiles)
      for (const std::string& file : files[option.name]) given.push_back({option.name, file});
    else
      given.push_back({option.name, values[option.name]});
  }
  if (const auto refusal = validate(given, outputsMemory, experiment)) {
    reportLine(*refusal);
    return kUsageError;
  }
  return -1;
}

}  // namespace tetrastereo
