// Builds setup packages in memory from (name, content) pairs.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QEL.Classes.Stream.h"
#include "Setup.Core.Package.h"

using PackageEntries = std::vector<std::pair<std::string, std::string>>;

// Each entry becomes a stream rewound to its start before Add; empty content adds an empty member.
// The result is rewound so it can be read at once.
inline std::unique_ptr<TMemoryStream> BuildPackage(const PackageEntries& entries, int level = 1) {
  TSetupPackageBuilder builder;
  for (const auto& [name, content] : entries) {
    TMemoryStream data;
    if (!content.empty()) data.WriteBuffer(content.data(), std::int64_t(content.size()));
    data.SetPosition(0);
    builder.Add(data, name);
  }
  auto out = std::make_unique<TMemoryStream>();
  builder.Commit(*out, level);
  out->SetPosition(0);
  return out;
}

// Takes the whole memory up to GetSize, whatever the current position.
inline std::string StreamTextOf(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}
