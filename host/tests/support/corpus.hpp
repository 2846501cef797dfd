#pragma once
// Real-world and malformed PDFs copied into tests/corpus/ at the repository
// root. A fixture that is missing throws, so the test fails instead of
// passing on less than it claims.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vno::testing {

std::filesystem::path corpus_path(std::string_view name);
std::string corpus_bytes(std::string_view name);
// Every PDF of the folder, sorted; throws when there is none.
std::vector<std::filesystem::path> corpus_pdfs();

}  // namespace vno::testing
