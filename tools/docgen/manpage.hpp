#pragma once
// quarn(8) in roff (man macros).

#include <string>
#include <string_view>

#include "doctree.hpp"

namespace docgen {

// The text of the section titled `title` ("## title") of a Markdown file,
// without its heading; "" when there is none.
std::string MarkdownSection(std::string_view markdown, std::string_view title);

// The manual page. `limits` is Markdown (paragraphs, "- " items, `code`).
std::string ManPage(const DocTree& tree, std::string_view limits);

}  // namespace docgen
