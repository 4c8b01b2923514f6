// Whether a stored office document is encrypted, read from the file itself. The office says
// so only for the encryption schemes it can decrypt (it asks for their password); a document
// under any other scheme merely fails to load, and an encrypted Office 2007-365 package looks
// to its type detection like no format at all. Free of UNO types.
#pragma once

#include <string>

namespace velmora::office {

enum class Encryption {
  kNone,     // not encrypted, not a compound file, or unreadable
  kBinary,   // a Word 6.0-2003 document or an Excel 5.0-2003 workbook with its encryption flag
  kPackage,  // an encrypted Office 2007-365 package (EncryptionInfo and EncryptedPackage)
};

// Reads the file at path (a compound file: the container of .doc and .xls documents and of
// encrypted packages) and tells how it is encrypted. Never throws; a file that cannot be
// read or is not a well-formed compound file is kNone.
Encryption EncryptionOf(const std::string& path);

}  // namespace velmora::office
