#include "player/xml_memory.h"

#include <string>

// The library sets an error only when none is set (the first error in a chain wins), so the old
// one is cleared first.
static void DocumentSetError(TiXmlDocument* document, int error) {
  document->ClearError();
  document->SetError(error, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
}

// Deletes every child and resets the location to "unknown". The location has no public setter;
// assigning a fresh document resets it along with the rest, so the document's own name, user data
// and tab size are carried over by hand.
static void DocumentClear(TiXmlDocument* document) {
  std::string name = document->ValueStr();
  void* userData = document->GetUserData();
  int tabSize = document->TabSize();
  *document = TiXmlDocument(name.c_str());
  document->SetUserData(userData);
  document->SetTabSize(tabSize);
}

bool TiXmlDocumentLoadFromString(TiXmlDocument* document, const char* buffer, int32_t length,
                                 TiXmlEncoding encoding) {
  if (!buffer) {
    DocumentSetError(document, TiXmlBase::TIXML_ERROR_OPENING_FILE);
    return false;
  }
  DocumentClear(document);
  if (length < 1) {
    DocumentSetError(document, TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
    return false;
  }
  // CR LF becomes LF and a lone CR becomes LF; the text ends at the first zero byte.
  std::string text;
  text.reserve(static_cast<size_t>(length));
  for (int32_t i = 0; i < length && buffer[i] != '\0'; ++i) {
    if (buffer[i] == '\r') {
      text += '\n';
      if (i + 1 < length && buffer[i + 1] == '\n') ++i;
    } else {
      text += buffer[i];
    }
  }
  // The parser steps over a UTF-8 character by the length its first byte announces, so a lead
  // byte among the last bytes of the text makes it step over the terminating zero and read on
  // past the buffer. Zeros up to the longest step keep every such read inside it.
  text.append(4, '\0');
  document->Parse(text.c_str(), nullptr, encoding);
  return !document->Error();
}
