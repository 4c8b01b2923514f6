// A file of claims: exclusive locks on single slots (bytes) of one file, which every
// process on the host sees, and every other ClaimFile object of this process too. A claim
// is dropped by Release, by destroying the object, and by the kernel when the process
// ends, however it ends: no claim outlives its holder.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

class ClaimFile {
 public:
  // Opens path for claims, creating it empty when it is missing, with the permission bits
  // of the file like (0644 when like cannot be read), so that whoever may write like may
  // claim too. A symbolic link in path's last component is refused. Throws velmora::Error
  // (the file-system numbers) when it cannot be opened.
  ClaimFile(const std::string& path, const std::string& like);
  ~ClaimFile();
  ClaimFile(const ClaimFile&) = delete;
  ClaimFile& operator=(const ClaimFile&) = delete;

  // Claims slot (any value; slots are taken modulo 2^62) without waiting: true when this
  // object holds it now (also when it held it already), false when another object or
  // process holds it. Throws velmora::Error on a failure of the lock itself.
  bool TryClaim(std::uint64_t slot);
  // Gives slot back; nothing happens when this object does not hold it.
  void Release(std::uint64_t slot);

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace velmora
