#include "outputs/run_output.h"

#include "outputs/replicate_summary.h"
#include "outputs/results_output.h"
#include "outputs/run_metadata.h"
#include "outputs/section_output.h"
#include "outputs/vtk_output.h"

namespace tetrastereo {

std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const SweepOptions& options,
                                                       const RunDescription& description) {
  std::vector<std::unique_ptr<RunOutput>> outputs;
  std::vector<NamedTarget> targets;
  const auto described = [&](const char* option, const char* file, const char* metadata,
                             const char* metadataOption, DescribedFile& described) {
    targets.push_back({option, file, &described.target()});
    if (described.metadataTarget())
      targets.push_back({metadataOption, metadata, described.metadataTarget()});
  };
  const char* resultsMetadataOption = options.metadata.empty() ? "--output" : "--metadata";
  if (options.format == OutputFormat::kReport) {
    auto report = std::make_unique<ReportOutput>(options, description);
    described("--output", "the results", "the metadata of the results", resultsMetadataOption,
              report->file());
    outputs.push_back(std::move(report));
  } else {
    auto rows = std::make_unique<RowCsvOutput>(options, description);
    described("--output", "the results", "the metadata of the results", resultsMetadataOption,
              rows->file());
    outputs.push_back(std::move(rows));
  }
  if (!options.summary.empty()) {
    auto summary = std::make_unique<SummaryOutput>(options, description);
    described("--summary", "the --summary file", "the metadata of --summary", "--summary",
              summary->file());
    outputs.push_back(std::move(summary));
  }
  if (!options.vtkDirectory.empty()) outputs.push_back(std::make_unique<VtkOutput>(options));
  if (!options.sections.directory.empty())
    outputs.push_back(std::make_unique<SectionOutput>(options));
  checkDistinct(targets);
  return outputs;
}

}  // namespace tetrastereo
