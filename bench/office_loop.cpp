// The office's own loop: converts documents into pages inside one pooled office, in one
// call per application, so that no call crosses the processes per document. What that
// takes is the least any client of one office can take per document. With --calls, the
// same documents again through the office layer's application objects, one call to the
// office per document (the layer alone, without the database and the page step). With
// --side-by-side K, the documents are dealt out to K offices of the pool (OfficeInstances
// must allow them), each running its own loop on a thread of its own at the same time: what
// K offices can do at most on this machine, whoever drives them. With --cold-start, the
// office's own cold start: one office is started and leased first (the office runtime up,
// the prepared profile at hand), then the time a second, fresh office takes from its start
// (the copy of its profile and the launch of soffice --headless) to its first answer
// (OfficeInstances must allow two).
//
//   office_loop [--calls] --out DIR FILE...
//   office_loop --side-by-side K --out DIR FILE...
//   office_loop --cold-start
//
// Files ending in .xls (any case) are workbooks, all others text documents; the pages go
// to DIR under the files' names with ".html". Prints
//   office loop: N documents in S s
// (the office's own time for the loops, without its start), and with --calls
//   one call each: N documents in S s
// (the time of the calls as the host sees them); with --side-by-side
//   side by side: K offices, N documents, R documents/s
// (R: the sum of each office's documents over its own time for its loops); with --cold-start
//   cold start: S s
// Exit status 1 on a failure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/office_application.h"
#include "platform/text.h"
#include "support/office_inside.h"

namespace {

// One office's share of the documents, by application.
struct Share {
  struct Batch {
    const char* prog_id;
    std::vector<std::string> sources, pages;
  };
  Batch word{"Word.Application", {}, {}};
  Batch excel{"Excel.Application", {}, {}};

  void Add(const std::string& file, const std::string& out) {
    const std::filesystem::path path(file);
    Batch& batch = velmora::UpperAscii(path.extension().string()) == ".XLS" ? excel : word;
    batch.sources.push_back(file);
    batch.pages.push_back((std::filesystem::path(out) / path.filename()).string() + ".html");
  }
  std::size_t size() const { return word.sources.size() + excel.sources.size(); }

  // The office's own time for the loops of the share.
  std::chrono::nanoseconds Convert() const {
    std::chrono::nanoseconds total{0};
    for (const Batch* batch : {&word, &excel}) {
      if (batch->sources.empty()) continue;
      total += velmora::bench::ConvertInsideOffice(batch->prog_id, batch->sources, batch->pages);
    }
    return total;
  }
};

// The shares on offices of their own at the same time; documents per second in all.
double SideBySide(const std::vector<Share>& shares) {
  // The offices are started first, all at once, so that the loops run side by side from
  // their start.
  {
    std::mutex leases_mutex;
    std::vector<velmora::office::OfficePool::Lease> leases;
    std::vector<std::thread> starting;
    std::exception_ptr failed;
    for (std::size_t i = 0; i < shares.size(); ++i) {
      starting.emplace_back([&] {
        try {
          auto lease = velmora::office::OfficePool::Instance().Acquire();
          std::lock_guard<std::mutex> lock(leases_mutex);
          leases.push_back(std::move(lease));
        } catch (...) {
          std::lock_guard<std::mutex> lock(leases_mutex);
          if (!failed) failed = std::current_exception();
        }
      });
    }
    for (std::thread& t : starting) t.join();
    if (failed) std::rethrow_exception(failed);
  }
  std::mutex mutex;
  double rate = 0;
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  for (const Share& share : shares) {
    threads.emplace_back([&share, &mutex, &rate, &failure] {
      try {
        const double seconds = std::chrono::duration<double>(share.Convert()).count();
        std::lock_guard<std::mutex> lock(mutex);
        if (seconds > 0) rate += static_cast<double>(share.size()) / seconds;
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return rate;
}

// The office's own loop over every file, then (calls) one call to the office each.
void RunLoop(const std::vector<std::string>& files, const std::string& out, bool calls) {
  Share all;
  for (const std::string& file : files) all.Add(file, out);
  const std::chrono::nanoseconds total = all.Convert();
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
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::vector<std::string> files;
  bool calls = false;
  bool cold_start = false;
  long side_by_side = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--calls") {
      calls = true;
    } else if (arg == "--cold-start") {
      cold_start = true;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--side-by-side" && i + 1 < argc) {
      side_by_side = std::strtol(argv[++i], nullptr, 10);
    } else {
      files.push_back(arg);
    }
  }
  if (!cold_start && (out.empty() || files.empty() || side_by_side < 0 || side_by_side > 64 ||
                      (calls && side_by_side > 0))) {
    std::fprintf(stderr,
                 "usage: %s [--calls | --side-by-side K] --out DIR FILE...\n"
                 "       %s --cold-start\n",
                 argv[0], argv[0]);
    return 64;
  }
  int status = 0;
  try {
    if (cold_start) {
      velmora::office::OfficePool& pool = velmora::office::OfficePool::Instance();
      auto first = pool.Acquire();
      const auto start = std::chrono::steady_clock::now();
      auto second = pool.Acquire();
      std::printf("cold start: %.3f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      std::fflush(stdout);
    } else if (side_by_side > 0) {
      std::vector<Share> shares(static_cast<std::size_t>(side_by_side));
      for (std::size_t i = 0; i < files.size(); ++i) shares[i % shares.size()].Add(files[i], out);
      const double rate = SideBySide(shares);
      std::printf("side by side: %ld offices, %zu documents, %.1f documents/s\n", side_by_side,
                  files.size(), rate);
    } else {
      RunLoop(files, out, calls);
    }
  } catch (const velmora::Error& e) {
    std::fprintf(stderr, "office_loop: %s\n", e.description().c_str());
    status = 1;
  }
  velmora::office::OfficePool::Instance().Shutdown();
  return status;
}
