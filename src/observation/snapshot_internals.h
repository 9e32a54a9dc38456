#pragma once

// Pieces of the accessibility snapshot that its source files share with one another and that
// nothing outside the snapshot calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observation/accessibility_tree_extractor.h"

namespace kestrune::snapshot_internal {

using AttributeBatch = AccessibilityTreeExtractor::AttributeBatch;
using ResolvedSelectableElement = AccessibilityTreeExtractor::ResolvedSelectableElement;

// ---- attribute reads (no read throws; every failure is an absent value)
platform::AXElementRef readElementAttribute(const AXReadScope& scope, const platform::AXElementRef& element,
                                            std::string_view attribute);
std::optional<std::string> readStringAttribute(const AXReadScope& scope, const platform::AXElementRef& element,
                                               std::string_view attribute);
std::optional<std::string> batchText(const AttributeBatch& batch, std::string_view name);
std::optional<bool> batchBool(const AttributeBatch& batch, std::string_view name);
std::optional<platform::AXSize> batchSize(const AttributeBatch& batch, std::string_view name);

// ---- role keywords, matched against lower-cased roles ("axbutton") as plain substrings
const std::vector<std::string>& childAttributeProbeNames();
const std::vector<std::string>& containerRoleKeywords();
const std::vector<std::string>& probedRoleKeywords();
const std::vector<std::string>& leafRoleKeywords();
bool containsAnyKeyword(std::string_view text, const std::vector<std::string>& keywords);

// One candidate described as a selectable element: its texts, actions and stable id.
ResolvedSelectableElement describeElement(const AXReadScope& scope, const SnapshotEnrichmentCandidate& candidate,
                                          const SnapshotTraversalConfig& options, SnapshotProfiler& profiler);

// A number rounded half away from zero, as a signed 64-bit integer; absent when the number is
// not finite or its rounded value does not fit.
std::optional<int64_t> roundedCoordinate(double value);

}  // namespace kestrune::snapshot_internal
