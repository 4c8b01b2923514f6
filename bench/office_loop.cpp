// The office's own loop: converts documents into pages inside one pooled office, in one
// call per application, so that no call crosses the processes per document. What that
// takes is the least any client of one office can take per document. With --calls, the
// same documents again through the office layer's application objects, one call to the
// office per document (the layer alone, without the database and the page step).
//
//   office_loop [--calls] --out DIR FILE...
//
// Files ending in .xls (any case) are workbooks, all others text documents; the pages go
// to DIR under the files' names with ".html". Prints
//   office loop: N documents in S s
// (the office's own time for the loops, without its start), and with --calls
//   one call each: N documents in S s
// (the time of the calls as the host sees them). Exit status 1 on a failure.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office/office_application.h"
#include "platform/office/office_pool.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  std::string out;
  std::vector<std::string> files;
  bool calls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--calls") {
      calls = true;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  if (out.empty() || files.empty()) {
    std::fprintf(stderr, "usage: %s --out DIR FILE...\n", argv[0]);
    return 64;
  }
  struct Batch {
    const char* prog_id;
    std::vector<std::string> sources, pages;
  };
  Batch word{"Word.Application", {}, {}}, excel{"Excel.Application", {}, {}};
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    Batch& batch = velmora::UpperAscii(path.extension().string()) == ".XLS" ? excel : word;
    batch.sources.push_back(file);
    batch.pages.push_back((std::filesystem::path(out) / path.filename()).string() + ".html");
  }
  int status = 0;
  try {
    std::chrono::nanoseconds total{0};
    for (const Batch* batch : {&word, &excel}) {
      if (batch->sources.empty()) continue;
      total += velmora::office::ConvertInsideOffice(batch->prog_id, batch->sources, batch->pages);
    }
    std::printf("office loop: %zu documents in %.3f s\n", files.size(),
                std::chrono::duration<double>(total).count());
    if (calls) {
      // In the order given, each document on an application object of its own, as the page
      // step does it; the office is the one the loop ran on.
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < files.size(); ++i) {
        const bool workbook =
            velmora::UpperAscii(std::filesystem::path(files[i]).extension().string()) == ".XLS";
        auto app = velmora::CreatePooledOfficeApplication(workbook ? "Excel.Application"
                                                                   : "Word.Application");
        app->ConvertToPage(
            files[i],
            (std::filesystem::path(out) / std::filesystem::path(files[i]).filename()).string() +
                ".html",
            workbook ? 44 : 8);
      }
      std::printf("one call each: %zu documents in %.3f s\n", files.size(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  } catch (const velmora::Error& e) {
    std::fprintf(stderr, "office_loop: %s\n", e.description().c_str());
    status = 1;
  }
  velmora::office::OfficePool::Instance().Shutdown();
  return status;
}
