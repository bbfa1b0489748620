// Parsing an XML document held in memory, beside the XML library's document class: the library can
// load from a file but the player's documents come inflated from the package. The document loader
// calls it once per document; the tree stays in the caller's document. Line ends are normalised
// first (CR LF and a lone CR become LF), as the library does for files, and the text ends at the
// first zero byte. Main thread.
#pragma once

#include <tinyxml.h>

#include <cstdint>

// Clears `document` (every child node deleted, its location reset) and parses `length` bytes of
// `buffer` into it. False when the document has an error afterwards: a null buffer gives the
// library's "Failed to open file" error, a length below 1 its "Error document empty." error (and
// an empty document); otherwise the parser's own error, if any.
bool TiXmlDocumentLoadFromString(TiXmlDocument* document, const char* buffer, int32_t length,
                                 TiXmlEncoding encoding);
