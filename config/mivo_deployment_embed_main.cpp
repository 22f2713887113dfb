// mivo-deployment-embed CONFIG OUTPUT: writes a C++ source that embeds the
// deployment file CONFIG and, compressed with zlib, every file its "_file"
// keys name (relative to CONFIG's folder). Runs at build time.
#include <stdio.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/mivo_deployment_lines.h"

namespace {

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return true;
}

void WriteBytes(std::ostream& out, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
        << ',';
  }
  out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s CONFIG OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string configPath = argv[1];
  std::string text;
  if (!ReadFile(configPath, &text)) {
    fprintf(stderr, "cannot read %s\n", configPath.c_str());
    return 1;
  }
  MIVO::CONFIG::DeploymentEntries entries;
  std::string error;
  if (!MIVO::CONFIG::ParseDeploymentLines(text, &entries, &error)) {
    fprintf(stderr, "%s: %s\n", configPath.c_str(), error.c_str());
    return 1;
  }
  const size_t slash = configPath.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : configPath.substr(0, slash);

  std::ostringstream out;
  out << "// Generated from " << configPath << "; do not edit.\n"
      << "#include \"config/mivo_deployment_builtin.h\"\n\n"
      << "namespace MIVO {\nnamespace CONFIG {\nnamespace {\n";
  std::ostringstream table;
  size_t count = 0;
  for (const auto& entry : entries) {
    if (!MIVO::CONFIG::IsDeploymentFileKey(entry.first)) continue;
    std::string content;
    if (!ReadFile(folder + "/" + entry.second, &content)) {
      fprintf(stderr, "cannot read %s/%s\n", folder.c_str(),
              entry.second.c_str());
      return 1;
    }
    uLongf size = compressBound(content.size());
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
                  reinterpret_cast<const Bytef*>(content.data()),
                  content.size(), Z_BEST_COMPRESSION) != Z_OK) {
      fprintf(stderr, "cannot compress %s\n", entry.second.c_str());
      return 1;
    }
    packed.resize(size);
    out << "const unsigned char kFile" << count << "[] = {";
    WriteBytes(out, packed);
    out << "};\n";
    table << "    {\"" << entry.second << "\", kFile" << count << ", "
          << packed.size() << ", " << content.size() << "},\n";
    ++count;
  }
  out << "}  // namespace\n\nextern const char kBuiltInDeploymentText[] = {";
  WriteBytes(out, text);
  out << " 0};\n\nextern const BuiltInDeploymentFile kBuiltInDeploymentFiles[] = {\n"
      << table.str() << "    {nullptr, nullptr, 0, 0}};\n"
      << "extern const size_t kBuiltInDeploymentFileCount = " << count << ";\n\n"
      << "}  // namespace CONFIG\n}  // namespace MIVO\n";

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  return file.good() ? 0 : 1;
}
