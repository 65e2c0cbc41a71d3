// The read redirection as a whole against a literal model of one pending
// entry (tests/support/redirect_model.h): seeded random sequences of steps on
// one thread, and loads handed from one thread to another, compared step by
// step: sizes, the pending entry, bindings, where each read goes, the files
// open and the trace lines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "afs/read_redirect.h"
#include "support/redirect_model.h"
#include "support/trace_capture.h"

namespace {

using testsupport::ModelFiles;
using testsupport::ModelSource;
using testsupport::RedirectModel;
using testsupport::Step;
using testsupport::StepKind;

constexpr uint32_t kA = 0x104;
constexpr uint32_t kB = 0x2A8;

std::string Describe(const Step& s) {
  static const char* const kNames[] = {"note",  "size",  "table",   "repeat", "bind",
                                       "read",  "close", "remove", "restore", "end"};
  return std::string(kNames[static_cast<int>(s.kind)]) + " thread " + std::to_string(s.thread) +
         " (" + std::to_string(s.archive) + ", " + std::to_string(s.entry) + ") " +
         std::to_string(s.value);
}

// Runs `steps` on the library and the model; answers "" or the first
// difference, with the steps up to it. The trace lines are compared after
// every step when `linesEachStep`, else once at the end.
std::string Compare(const std::vector<Step>& steps, bool linesEachStep = true) {
  testsupport::TraceCapture trace;
  if (!trace.Ok()) return "no trace capture";
  ModelSource source;
  ModelFiles files;
  ReadRedirect redirect(source, files);
  RedirectModel model;
  std::string done;
  for (const Step& s : steps) {
    done += Describe(s) + "\n";
    std::string diff = testsupport::RunStep(redirect, files, &model, s);
    if (diff.empty()) diff = testsupport::CheckInvariants(redirect, files);
    if (diff.empty() && linesEachStep && trace.Text() != model.log) {
      diff = "trace lines:\n" + trace.Text() + "model:\n" + model.log;
    }
    if (!diff.empty()) return diff + "\nafter:\n" + done;
  }
  if (trace.Text() != model.log) return "trace lines:\n" + trace.Text() + "model:\n" + model.log;
  return "";
}

// One step of a game that loads on one thread, with the steps of a load
// mostly in their order but any step possible at any time.
Step RandomStep(std::mt19937& random) {
  static const int32_t kArchives[] = {3, 3, 3, 3, 20, -1};
  static const int32_t kEntries[] = {12, 12, 7, 7, 5, 13, -1};
  static const uint32_t kEvents[] = {0x40, 0x44, 0x48};
  auto pick = [&](auto& table) {
    return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(random)];
  };
  Step s{StepKind::Note, kA, pick(kArchives), pick(kEntries), 0};
  const uint32_t kind = std::uniform_int_distribution<uint32_t>(0, 99)(random);
  const uint32_t size = std::uniform_int_distribution<uint32_t>(1, 9000)(random);
  if (kind < 16) {
    s.kind = StepKind::Note;
  } else if (kind < 32) {
    s.kind = StepKind::Size;
    s.value = size;
  } else if (kind < 44) {
    s.kind = StepKind::Table;
    s.value = size;
  } else if (kind < 52) {
    s.kind = StepKind::Repeat;
  } else if (kind < 66) {
    s.kind = StepKind::Bind;
    s.value = pick(kEvents);
  } else if (kind < 82) {
    s.kind = StepKind::Read;
    s.value = pick(kEvents);
  } else if (kind < 94) {
    s.kind = StepKind::Close;
    s.value = pick(kEvents);
  } else {
    s.kind = kind < 97 ? StepKind::Remove : StepKind::Restore;
    s.value = std::uniform_int_distribution<int>(0, 1)(random) ? 7 : 12;
    s.entry = static_cast<int32_t>(size);
  }
  return s;
}

TEST(ReadRedirectModel, RandomSingleThreadSequencesMatchTheOnePendingEntryStepByStep) {
  constexpr int kSequences = 2000;
  constexpr int kSteps = 60;
  int binds = 0;
  int patchedReads = 0;
  for (int seed = 1; seed <= kSequences; ++seed) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    std::vector<Step> steps;
    for (int i = 0; i < kSteps; ++i) steps.push_back(RandomStep(random));
    const std::string diff = Compare(steps, false);
    ASSERT_EQ(diff, "") << "seed " << seed;
    // The sequences reach what they are meant to test.
    ModelSource source;
    ModelFiles files;
    ReadRedirect redirect(source, files);
    for (const Step& s : steps) {
      testsupport::RunStep(redirect, files, nullptr, s);
      if (s.kind == StepKind::Bind && redirect.BoundFile(s.value) != 0) ++binds;
      if (s.kind == StepKind::Read && redirect.BoundFile(s.value) != 0) ++patchedReads;
    }
  }
  EXPECT_GT(binds, kSequences / 2);
  EXPECT_GT(patchedReads, kSequences / 2);
}

TEST(ReadRedirectModel, LoadsHandedFromOneThreadToAnotherMatchTheOnePendingEntry) {
  auto note = [](uint32_t t, int32_t e) { return Step{StepKind::Note, t, 3, e, 0}; };
  auto size = [](uint32_t t, int32_t e, uint32_t v) { return Step{StepKind::Size, t, 3, e, v}; };
  auto table = [](uint32_t t, uint32_t v) { return Step{StepKind::Table, t, 0, 0, v}; };
  auto repeat = [](uint32_t t) { return Step{StepKind::Repeat, t, 0, 0, 0}; };
  auto bind = [](uint32_t t, uint32_t e) { return Step{StepKind::Bind, t, 0, 0, e}; };
  auto read = [](uint32_t t, uint32_t e) { return Step{StepKind::Read, t, 0, 0, e}; };
  auto close = [](uint32_t t, uint32_t e) { return Step{StepKind::Close, t, 0, 0, e}; };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"B names 7, A names and sizes 12, the event on B binds 12's file",
       {note(kB, 7), note(kA, 12), size(kA, 12, 3000), bind(kB, 0x40), read(kB, 0x40),
        read(kA, 0x40), bind(kA, 0x44), read(kA, 0x44), close(kB, 0x40)}},
      {"named on A, sized, table and event on B",
       {note(kA, 12), size(kB, 12, 3000), table(kB, 3000), repeat(kB), bind(kB, 0x40),
        read(kA, 0x40), close(kA, 0x40)}},
      {"named and sized on A, table and event on B",
       {note(kA, 7), size(kA, 7, 64), table(kB, 64), repeat(kB), repeat(kA), bind(kB, 0x44),
        read(kB, 0x44), bind(kA, 0x48), read(kA, 0x48)}},
      {"named on A, nothing replaced, the event on B, then sized on B",
       {note(kA, 5), bind(kB, 0x40), size(kB, 5, 100), table(kA, 100), bind(kA, 0x44),
        read(kA, 0x44)}},
      {"B sized an entry and ended; a thread given B's id later runs the event of A's load",
       {note(kB, 7), size(kB, 7, 64), Step{StepKind::End, kB, 0, 0, 0}, note(kA, 12),
        size(kA, 12, 3000), bind(kB, 0x40), read(kB, 0x40), close(kA, 0x40)}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Compare(row.steps), "") << row.what;
  }
}

// The single pending entry cannot follow a thread that holds a sized load of
// its own while it runs a step of another thread's load: the naming on the
// other thread drops the first load there. Each step finds its own load, so
// every request reads the patch file of the entry it was sized for.
TEST(ReadRedirectModel, AThreadHoldingItsOwnLoadRunsAStepOfAnotherThreadsLoad) {
  constexpr int32_t kX = 3, kY = 4;
  auto note = [](uint32_t t, int32_t a, int32_t e) { return Step{StepKind::Note, t, a, e, 0}; };
  auto size = [](uint32_t t, int32_t a, int32_t e, uint32_t v) {
    return Step{StepKind::Size, t, a, e, v};
  };
  auto table = [](uint32_t t, int32_t a, int32_t e, uint32_t v) {
    return Step{StepKind::Table, t, a, e, v};
  };
  auto bind = [](uint32_t t, int32_t a, int32_t e, uint32_t event) {
    return Step{StepKind::Bind, t, a, e, event};
  };
  auto read = [](uint32_t t, uint32_t e) { return Step{StepKind::Read, t, 0, 0, e}; };
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<uint32_t, const char*>> bound;  // event -> patch file at the end
  } rows[] = {
      {"B sized Y:2; B runs the event of X:12, which A named and sized; then B's own event",
       {note(kB, kY, 2), size(kB, kY, 2, 900), note(kA, kX, 12), size(kA, kX, 12, 3000),
        bind(kB, kX, 12, 0x40), read(kB, 0x40), bind(kB, kY, 2, 0x44), read(kB, 0x44)},
       {{0x40, ModelSource::kPath12}, {0x44, ModelSource::kPathY2}}},
      {"the same, the request's entry named by B's table step (the game's event names none)",
       {note(kB, kY, 2), size(kB, kY, 2, 900), note(kA, kX, 12), size(kA, kX, 12, 3000),
        table(kB, kX, 12, 3000), bind(kB, 0, 0, 0x40), read(kB, 0x40), table(kB, kY, 2, 900),
        bind(kB, 0, 0, 0x44), read(kA, 0x44)},
       {{0x40, ModelSource::kPath12}, {0x44, ModelSource::kPathY2}}},
      {"the table step names the entry without its archive; one load has that index",
       {note(kB, kY, 2), size(kB, kY, 2, 900), note(kA, kX, 12), size(kA, kX, 12, 3000),
        table(kB, -1, 12, 3000), bind(kB, 0, 0, 0x40), bind(kB, 0, 0, 0x44)},
       {{0x40, ModelSource::kPath12}, {0x44, ModelSource::kPathY2}}},
      {"B's own load goes on when another thread's event takes A's load",
       {note(kB, kY, 2), size(kB, kY, 2, 900), note(kA, kX, 12), size(kA, kX, 12, 3000),
        bind(kA, 0, 0, 0x40), bind(kB, 0, 0, 0x44)},
       {{0x40, ModelSource::kPath12}, {0x44, ModelSource::kPathY2}}},
  };
  for (const auto& row : rows) {
    ModelSource source;
    ModelFiles files;
    ReadRedirect redirect(source, files);
    std::string diff;
    for (const Step& s : row.steps) {
      diff = testsupport::RunStep(redirect, files, nullptr, s);
      if (diff.empty()) diff = testsupport::CheckInvariants(redirect, files);
      if (!diff.empty()) break;
    }
    EXPECT_EQ(diff, "") << row.what;
    for (const auto& [event, path] : row.bound) {
      const uint32_t file = redirect.BoundFile(event);
      EXPECT_EQ(files.open.count(file) ? files.open[file] : "", path) << row.what << ", event " << event;
    }
    EXPECT_EQ(redirect.LoadCount(), 0u) << row.what << ": every sized load was bound";
  }
}

}  // namespace
