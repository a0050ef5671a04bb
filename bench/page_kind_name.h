#pragma once

#include "services/rag_knowledge_service.h"

// A page kind as the benchmarks print it.
inline const char *pageKindName(PdfPageType kind)
{
    switch (kind) {
    case PdfPageType::content:
        return "content";
    case PdfPageType::frontMatter:
        return "frontMatter";
    case PdfPageType::tableOfContents:
        return "tableOfContents";
    case PdfPageType::decorative:
        return "decorative";
    case PdfPageType::bookIndex:
        return "bookIndex";
    case PdfPageType::glossary:
        return "glossary";
    case PdfPageType::appendix:
        return "appendix";
    }
    return "?";
}
