// A C++ program built against an installed Velmora: install_cxx_client DSN NAME
// Reads report NAME, then shows that a failed call arrives as velmora::Error.
#include <velmora/process.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " DSN NAME\n";
    return 64;
  }
  velmora::CProcess process;
  std::string type;
  std::int32_t size = 0;
  std::vector<velmora::Variant> doc;
  std::cout << "binary-read: [" << process.EISBinaryRead(argv[1], argv[2], type, size, doc)
            << "]\n";
  try {
    process.ProcessAll("Language=ENG;language=CHT", argv[2]);
    std::cout << "bad-dsn: no error\n";
    return 1;
  } catch (const velmora::Error& e) {
    std::cout << "bad-dsn: error " << e.number() << "\n";
  }
  return 0;
}
