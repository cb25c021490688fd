// Running batch files as MS-DOS does: line by line, echoed with the prompt while ECHO is on,
// percent expansion, labels, CALL nesting and the hand-over to a batch file named without CALL.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "krcmd/shell.h"

namespace krcmd {
namespace {

// CALL nests; past this depth a batch file that calls itself without end is stopped, as DOS
// stops it when its memory runs out.
constexpr std::size_t kMaxCallDepth = 256;

void RunBatchLine(std::string_view line, const Io& io) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  const bool quiet = !line.empty() && line.front() == '@';
  while (!line.empty() && (IsBlank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  if (line.empty() || line.front() == ':') return;
  if (Shell().echo && !quiet) Say(io, "\r\n" + Prompt() + std::string(line) + "\r\n");
  ExecuteIn(line, io);
}

// The label a line defines, upper-cased; empty for a line that is not a label.
std::string LabelOf(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() != ':') return "";
  line.remove_prefix(1);
  const auto end = std::find_if(line.begin(), line.end(), [](char c) {
    return IsBlank(c) || grammar::In(grammar::kEndsLabel, c);
  });
  return Upper(std::string(line.begin(), end));
}

}  // namespace

void StartBatch(const std::string& path, std::vector<std::string> params, const Io& io, bool call) {
  State& shell = Shell();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Say(io, "Batch file missing\r\n");
    return;
  }
  if (call && shell.batches.size() >= kMaxCallDepth) {
    Say(io, "Insufficient memory\r\n");
    shell.batches.clear();
    return;
  }
  std::ostringstream text;
  text << file.rdbuf();
  Batch batch{text.str(), 0, std::move(params), 0, {}, io};
  if (call || shell.batches.empty()) {
    shell.batches.push_back(std::move(batch));
  } else {
    shell.batches.back() = std::move(batch);
  }
}

void RunBatches(std::size_t depth) {
  State& shell = Shell();
  while (shell.batches.size() > depth && !shell.exit_status) {
    Batch& batch = shell.batches.back();
    if (!batch.pending.empty()) {
      auto [line, io] = std::move(batch.pending.front());
      batch.pending.pop_front();
      RunBatchLine(line, io);
      continue;
    }
    std::string line;
    if (!NextBatchLine(batch.text, batch.next, line)) {
      shell.batches.pop_back();
      continue;
    }
    const auto first = batch.params.begin() +
                       static_cast<std::ptrdiff_t>(std::min(batch.shift, batch.params.size()));
    const Io io = batch.io;
    RunBatchLine(ExpandParameters(line, std::vector<std::string>(first, batch.params.end())), io);
  }
}

bool GotoLabel(std::string_view label) {
  State& shell = Shell();
  if (shell.batches.empty()) return true;
  Batch& batch = shell.batches.back();
  const std::string wanted = Upper(std::string(label));
  std::size_t pos = 0;
  std::string line;
  while (NextBatchLine(batch.text, pos, line)) {
    if (LabelOf(line) == wanted) {
      batch.next = pos;
      batch.pending.clear();
      return true;
    }
  }
  return false;
}

}  // namespace krcmd
