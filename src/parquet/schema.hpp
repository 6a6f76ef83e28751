#pragma once
// The Parquet schema as a tree (from the footer's flattened list), its leaf
// columns with their definition and repetition levels, and the mapping of
// the tree onto Arrow fields. The mapping records, for every Arrow node, the
// levels at which it has a slot, is valid and has elements; the reader uses
// them to rebuild nested values from levels and the writer to shred them.
#include <memory>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "columnar/types.hpp"
#include "parquet/format.hpp"

namespace fw::parquet {

struct SchemaNode {
  const SchemaElement* element = nullptr;
  int parent = -1;
  std::vector<int> children;
  int16_t def_level = 0;  // definition level reached when this node is present
  int16_t rep_level = 0;  // repetition level of this node
  int depth = 0;
  int leaf = -1;                  // leaf number for leaves
  std::vector<std::string> path;  // names from the top-level field down

  bool is_leaf() const { return element->type.has_value() && children.empty(); }
  Repetition repetition() const { return element->repetition_type.value_or(Repetition::REQUIRED); }
  const std::string& name() const { return element->name; }
};

struct LeafColumn {
  int node = 0;
  PhysicalType type = PhysicalType::INT32;
  int32_t type_length = 0;
  int16_t max_def = 0;
  int16_t max_rep = 0;
  std::string dotted_path;
};

// How one Arrow node is read from (and written to) the leaves' levels.
//   slot_def/slot_rep: a level entry opens a slot of this node when its
//     definition level is at least slot_def and its repetition level at most
//     slot_rep;
//   valid_def: the slot holds a value (not null) when def >= valid_def;
//   elem_def/elem_rep (lists and maps): the list has an element at an entry
//     when def >= elem_def; rep == elem_rep starts a further element.
struct FieldPlan {
  enum class Kind : uint8_t { Leaf, List, Struct, Map };
  Kind kind = Kind::Leaf;
  columnar::FieldPtr field;
  int node = -1;
  int16_t slot_def = 0, slot_rep = 0, valid_def = 0;
  int16_t elem_def = 0, elem_rep = 0;
  int leaf = -1;            // Leaf
  int first_leaf = -1;      // any leaf below: its levels give this node's shape
  std::vector<int> leaves;  // every leaf below, ascending
  std::vector<FieldPlan> children;
};

class SchemaDescriptor {
 public:
  // Builds the tree; a malformed list (bad child counts, nesting deeper than
  // the cap, a leaf without a type) fails with a sentence fragment.
  static Result<std::shared_ptr<const SchemaDescriptor>> build(const std::vector<SchemaElement>& elements);

  const std::vector<SchemaNode>& nodes() const { return nodes_; }
  const SchemaNode& root() const { return nodes_[0]; }
  const std::vector<LeafColumn>& leaves() const { return leaves_; }
  const std::vector<FieldPlan>& fields() const { return fields_; }
  const columnar::SchemaPtr& arrow_schema() const { return arrow_; }
  // The top-level Arrow field each leaf belongs to.
  int top_field_of_leaf(int leaf) const { return leaf_top_[static_cast<size_t>(leaf)]; }

 private:
  std::vector<SchemaElement> elements_;
  std::vector<SchemaNode> nodes_;
  std::vector<LeafColumn> leaves_;
  std::vector<FieldPlan> fields_;
  std::vector<int> leaf_top_;
  columnar::SchemaPtr arrow_;
};

// The Arrow type of a leaf from its physical type and annotations.
columnar::TypePtr leaf_arrow_type(const SchemaElement& e);

}  // namespace fw::parquet
