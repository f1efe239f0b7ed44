// An output file that appears whole or not at all: everything is written to a new file beside the
// target, and only a complete one is renamed over it. A run that fails or is interrupted by an
// error removes its partial file and leaves whatever was at the target untouched; so does one
// stopped by SIGINT, SIGTERM or SIGHUP, which then exits with 128 + the signal's number. A run
// killed outright cannot: the next run that completes the same target removes what it left.
#ifndef NOVRA_TOOLS_NOVRA_OUTPUT_FILE_H_
#define NOVRA_TOOLS_NOVRA_OUTPUT_FILE_H_

#include <string>
#include <vector>

namespace novra_tool {

// Usage failure when `output` names the same file as one of `inputs` (also through another path
// or a hard link): the tool never overwrites what it reads.
void RefuseOverwrite(const std::string& output, const std::vector<std::string>& inputs);

class OutputFile {
 public:
  // Creates the sibling at once, so a directory that cannot take the output fails before any
  // work is done. With `writer_creates`, the sibling is removed again and only its name kept,
  // for writers (the library's) that create the file themselves and would back up one found.
  explicit OutputFile(std::string target, bool writer_creates = false);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return temp_; }  // where the writer writes
  const std::string& target() const { return target_; }
  // Whether the sibling exists (a writer that reports success must have made it).
  bool Written() const;
  // Renames the complete sibling over the target.
  void Commit();

 private:
  std::string target_, temp_;
  bool committed_ = false;
};

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_OUTPUT_FILE_H_
