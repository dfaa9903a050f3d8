// What is in force for one package under one selection: feature states, option values, resource
// paths, conditions and constraints. The store's queries, the selection editors, the resolver and
// the plan's canonical text all answer through these functions, so they never disagree. A package
// without a selection entry is evaluated against an empty ModSelection.
#pragma once
#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace VantrelixV4 {

// The effective state of a feature: a legacy feature follows the selection's `enabled` switch;
// any other follows its feature selection when `set_by_user` is set, else `default_enabled`.
bool feature_effectively_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// The same for a feature looked up by id; false when the package has no such feature.
bool feature_enabled_by_id(const ModPackage& package, const ModSelection& selection, const std::string& feature_id);

// The explicit choice or the manifest default of a feature looked up by id, without the legacy
// switch: a legacy feature answers its manifest default. False for an unknown feature. Callers
// settle legacy features through the switch first.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const std::string& feature_id);

// Whether any feature of the package is effectively on.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);

// The stored value of an option (even while its feature is off), else the manifest default, else
// the empty text for an option the package does not declare.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);

// Whether every condition holds: each option's effective value equals the required text exactly.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);

// The path chosen for a resource, taken as written; empty when the feature is missing or legacy
// or nothing is chosen. Nothing is looked up on disk.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id);

// Whether one constraint holds under the selection. A constraint whose owner is missing or off
// holds. On failure sets `message` (when given) to the reason, e.g. "requires Turbo to be enabled".
bool runtime_constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                                  const ModSelection& selection, std::string* message);

// All constraints in manifest order; on the first failure false with the owner feature id and
// the reason (each when given).
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string* feature_id,
                                   std::string* message);

}  // namespace VantrelixV4
