// CDataSource: the parser member and the values taken straight from the description.
#include "context/data_source.h"

#include "context/parse.h"
#include "platform/error.h"

namespace velmora {

std::shared_ptr<CParse> CDataSource::ParseObject() const {
  if (!m_oParseObject) throw Error(errc::kObjectNotSet, "Velmora");
  return m_oParseObject;
}

void CDataSource::LetParseObject(const CParse& parser) {
  // Later changes to the caller's parser do not show here, unlike with SetParseObject, which
  // shares it.
  m_oParseObject = std::make_shared<CParse>(parser);
}

void CDataSource::SetParseObject(std::shared_ptr<CParse> parser) {
  m_oParseObject = std::move(parser);
}

const CParse& CDataSource::Parser() const {
  // The temporary pointer dies here, but m_oParseObject still owns the parser, so the reference
  // holds until the member is replaced.
  return *ParseObject();
}

std::string CDataSource::ConnectString() const {
  return Parser().ConStr();
}

std::string CDataSource::DBMSName() const {
  return Parser().ConDBMSName();
}

bool CDataSource::IsOracle() const {
  return DBMSName() == "Oracle";
}

}  // namespace velmora
