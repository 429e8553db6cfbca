#include <tetrastereo/outputs/run_output.h>

#include <tetrastereo/board/memory_allowance.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/replicate_summary.h>
#include <tetrastereo/outputs/results_output.h>
#include <tetrastereo/outputs/run_metadata.h>
#include <tetrastereo/outputs/section_output.h>
#include <tetrastereo/outputs/vtk_output.h>

namespace tetrastereo {

namespace {

// Files open at once: the results and the summary with their metadata, a
// step's VTK file, grain table and its metadata, and sections.csv with its
// metadata beside a picture.
constexpr std::uint64_t kMostOpenFiles = 4 + 3 + 3;

}  // namespace

std::vector<MemoryPart> outputsMemory(const Experiment& options) {
  const std::uint64_t summary =
      options.summary.empty()
          ? 0
          : ReplicateSummary::storageBytes(multiplyBytes(options.intensities.size(),
                                                         options.paras.size()));
  return {{"--summary", summary},
          {"--sections", SectionOutput::storageBytes(options)},
          {nullptr, kMostOpenFiles * kOutputBufferBytes}};
}

std::vector<std::unique_ptr<RunOutput>> makeRunOutputs(const Experiment& options,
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
  const VtkOutput* vtk = nullptr;
  const SectionOutput* sections = nullptr;
  if (!options.vtkDirectory.empty()) {
    auto pictures = std::make_unique<VtkOutput>(options, description);
    vtk = pictures.get();
    outputs.push_back(std::move(pictures));
  }
  if (!options.sections.directory.empty()) {
    auto cuts = std::make_unique<SectionOutput>(options, description);
    sections = cuts.get();
    outputs.push_back(std::move(cuts));
  }
  checkDistinct(targets);
  // The directories' files are made as the run goes; no other output may be one.
  for (const NamedTarget& named : targets) {
    if (vtk && vtk->writes(*named.target))
      throw badOption(named.option, named.target->name, "a file other than one that --vtk writes");
    if (sections && sections->writes(*named.target))
      throw badOption(named.option, named.target->name,
                      "a file other than one that --sections writes");
  }
  return outputs;
}

}  // namespace tetrastereo
