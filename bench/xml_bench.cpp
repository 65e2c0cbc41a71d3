// Parse throughput of XmlDocument::SetDocument against pugixml (load_buffer)
// and tinyxml2 (Parse) on the same generated documents, and the peak heap
// each parse takes per element.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <tinyxml2.h>
#include <vector>

#include "xml/xml_document.h"

// ---------------------------------------------------------------------------
// Heap accounting: malloc and free are wrapped so that the bytes in use (as
// the allocator counts them) and their peak can be sampled around one parse.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
long long inUse = 0;
long long peak = 0;
bool counting = false;

inline void Add(void* p) {
  if (p != nullptr && counting) {
    inUse += static_cast<long long>(malloc_usable_size(p));
    if (inUse > peak) peak = inUse;
  }
}
inline void Remove(void* p) {
  if (p != nullptr && counting) inUse -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Add(p);
  return p;
}
extern "C" void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  Add(p);
  return p;
}
extern "C" void* realloc(void* old, size_t n) {
  Remove(old);
  void* p = __libc_realloc(old, n);
  Add(p != nullptr ? p : (n != 0 ? old : nullptr));
  return p;
}
extern "C" void free(void* p) {
  Remove(p);
  __libc_free(p);
}

namespace {

// ---------------------------------------------------------------------------
// The documents.

std::string ConfigDocument() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- korvalin configuration -->\n"
      "<korvalin>\n"
      "  <Configuration>\n"
      "    <Modules>\n";
  const char* modules[] = {"AFSPatch", "MusicSelector", "StadiumSelector", "SpeedAdjust"};
  for (const char* m : modules) {
    s += "      <Module name=\"";
    s += m;
    s += "\" enable=\"1\" config=\"";
    s += m;
    s += ".xml\">\n";
    for (int i = 0; i < 4; ++i) s += "        <PatchFolder>patches/folder_" + std::to_string(i) + "</PatchFolder>\n";
    s += "      </Module>\n";
  }
  s += "    </Modules>\n    <Debug>\n      <Console>1</Console>\n      <Log>1</Log>\n    </Debug>\n";
  while (s.size() < 1900) s += "    <Note>settings &amp; notes for the curious reader</Note>\n";
  s += "  </Configuration>\n</korvalin>\n";
  return s;
}

std::string ListDocument() {
  std::string s = "<?xml version=\"1.0\"?>\n<StadiumSelector>\n";
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    s += "  <Stadium name=\"Stadium " + n + "\" continent=\"" + std::to_string(i % 6) + "\" nation=\"" +
         std::to_string(i % 211) + "\" city=\"City &amp; " + n + "\" audience=\"" + std::to_string(20000 + i) +
         "\" year=\"" + std::to_string(1900 + i % 120) + "\" roof='" + std::to_string(i % 2) + "'/>\n";
  }
  s += "</StadiumSelector>\n";
  return s;
}

void DeepNode(std::string& s, int depth, int& counter, size_t limit) {
  const std::string indent(static_cast<size_t>(depth), ' ');
  const std::string n = std::to_string(counter++);
  s += indent + "<node id=\"" + n + "\" kind='branch' depth=\"" + std::to_string(depth) + "\">\n";
  s += indent + " <label>Node " + n + " &lt;text&gt;</label>\n";
  if (depth < 14) {
    for (int c = 0; c < 3 && s.size() < limit; ++c) DeepNode(s, depth + 1, counter, limit);
  } else {
    for (int c = 0; c < 8; ++c) s += indent + " <leaf v=\"" + std::to_string(c) + "\" w='x'/>\n";
  }
  s += indent + "</node>\n";
}

std::string DeepDocument() {
  std::string s = "<?xml version=\"1.0\"?>\n<forest>\n";
  const size_t limit = 32u << 20;
  int counter = 0;
  while (s.size() < limit) DeepNode(s, 1, counter, limit);
  s += "</forest>\n";
  return s;
}

const std::string& Doc(int which) {
  static const std::string kDocuments[3] = {ConfigDocument(), ListDocument(), DeepDocument()};
  return kDocuments[which];
}

const char* const kDocNames[3] = {"config_2KB", "list_1MB", "deep_32MB"};

// ---------------------------------------------------------------------------
// One parse with each library; false on a parse failure.

bool ParseKorvalin(const std::string& text, int32_t* elements = nullptr) {
  XmlDocument doc;
  const bool ok = doc.SetDocument(text.c_str());
  if (elements != nullptr) *elements = doc.ElementCount() - 1;
  benchmark::DoNotOptimize(doc.Element(1).length);
  return ok;
}

bool ParsePugi(const std::string& text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
  benchmark::DoNotOptimize(doc.first_child());
  return static_cast<bool>(r);
}

bool ParseTiny(const std::string& text) {
  tinyxml2::XMLDocument doc;
  const tinyxml2::XMLError r = doc.Parse(text.data(), text.size());
  benchmark::DoNotOptimize(doc.RootElement());
  return r == tinyxml2::XML_SUCCESS;
}

template <bool (*Parser)(const std::string&)>
void Run(benchmark::State& state) {
  const std::string& text = Doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!Parser(text)) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(kDocNames[state.range(0)]);
}

bool ParseKorvalinPlain(const std::string& text) { return ParseKorvalin(text); }

void BM_Korvalin(benchmark::State& state) { Run<ParseKorvalinPlain>(state); }
void BM_Pugixml(benchmark::State& state) { Run<ParsePugi>(state); }
void BM_Tinyxml2(benchmark::State& state) { Run<ParseTiny>(state); }

BENCHMARK(BM_Korvalin)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tinyxml2)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Keeps each run's throughput for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.run_name.function_name][r.report_label] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::map<std::string, double>> rates;
};

template <typename F>
long long PeakOf(F parse) {
  inUse = 0;
  peak = 0;
  counting = true;
  parse();
  counting = false;
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int d = 0; d < 3; ++d) std::printf("%-11s %10zu bytes\n", kDocNames[d], Doc(d).size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nThroughput (MB/s) and ratios\n");
  std::printf("%-11s %10s %10s %10s %14s %14s\n", "document", "korvalin", "pugixml", "tinyxml2", "korv/pugixml",
              "korv/tinyxml2");
  for (const char* name : kDocNames) {
    const double k = reporter.rates["BM_Korvalin"][name] / 1e6;
    const double p = reporter.rates["BM_Pugixml"][name] / 1e6;
    const double t = reporter.rates["BM_Tinyxml2"][name] / 1e6;
    if (k <= 0 || p <= 0 || t <= 0) continue;
    std::printf("%-11s %10.1f %10.1f %10.1f %14.2f %14.2f\n", name, k, p, t, k / p, k / t);
  }

  std::printf("\nPeak heap during one parse, per element (bytes; includes each parser's copy of the text)\n");
  std::printf("%-11s %10s %10s %10s %10s\n", "document", "elements", "korvalin", "pugixml", "tinyxml2");
  for (int d = 0; d < 3; ++d) {
    const std::string& text = Doc(d);
    int32_t elements = 0;
    const long long k = PeakOf([&] { ParseKorvalin(text, &elements); });
    const long long p = PeakOf([&] { ParsePugi(text); });
    const long long t = PeakOf([&] { ParseTiny(text); });
    if (elements <= 0) continue;
    std::printf("%-11s %10d %10.1f %10.1f %10.1f\n", kDocNames[d], elements, static_cast<double>(k) / elements,
                static_cast<double>(p) / elements, static_cast<double>(t) / elements);
  }
  std::printf("(korvalin records are %zu bytes; names, attributes and texts stay in the text)\n", sizeof(ElementPos));
  benchmark::Shutdown();
  return 0;
}
