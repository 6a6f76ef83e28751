// Shredding: the repetition and definition levels and the values of one
// leaf column, walked down from a top-level array.
#include <algorithm>

#include "columnar/compute.hpp"
#include "parquet/writer/internal.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
using col::ArrayData;
using col::TypeId;

namespace {

// The child of a plan node that leads to `leaf`.
const FieldPlan* child_towards(const FieldPlan& p, int leaf, size_t* index) {
  // The binary search relies on `leaves` being in ascending order in each child.
  for (size_t c = 0; c < p.children.size(); ++c) {
    const auto& l = p.children[c].leaves;
    if (std::binary_search(l.begin(), l.end(), leaf)) {
      *index = c;
      return &p.children[c];
    }
  }
  // The index is left unset here, so callers must test the pointer first.
  return nullptr;
}

bool is_list_like(TypeId id) {
  return id == TypeId::List || id == TypeId::LargeList || id == TypeId::FixedSizeList || id == TypeId::Map;
}

}  // namespace

// Handles slot `i` of one array for the single leaf that `w` collects, so a nested column is
// walked once per leaf. `rep` is the repetition level for the first entry this slot emits.
Status detail::shred(const FieldPlan& p, const ArrayData& a_in, int64_t i, int16_t rep, ParquetWriter::LeafWriter& w) {
  const ArrayData* a = &a_in;
  int64_t k = i;
  if (a->type->id == TypeId::Dictionary && p.kind != FieldPlan::Kind::Leaf) {
    if (a->is_null(k)) {
      w.emit_null(rep, static_cast<int16_t>(p.valid_def - 1));
      return {};
    }
    // Nested values behind a dictionary are walked in the dictionary itself, whose slot may be
    // null too, hence the second validity test below. A leaf keeps its dictionary array and passes
    // it on to append_value.
    k = col::dictionary_key(*a, k);
    a = a->dictionary.get();
  }
  bool valid = a->is_valid(k);
  if (!valid) {
    // With valid_def equal to slot_def there is no definition level left that could express the
    // null.
    if (!p.field->nullable && p.valid_def == p.slot_def)
      return fail("the column '" + w.column.dotted_path + "' holds a null where its schema allows none");
    w.emit_null(rep, static_cast<int16_t>(p.valid_def - 1));
    return {};
  }
  switch (p.kind) {
    case FieldPlan::Kind::Leaf:
      w.emit_value_levels(rep);
      return w.append_value(*a, k);
    case FieldPlan::Kind::Struct: {
      if (a->type->id != TypeId::Struct) return fail("the column '" + w.column.dotted_path + "' is not a struct here");
      size_t c;
      const FieldPlan* child = child_towards(p, w.leaf, &c);
      if (!child || c >= a->children.size())
        return fail("the struct of column '" + w.column.dotted_path + "' lacks a field");
      // Struct children do not take on the parent's slice, so its offset is added here. List
      // children need no such step, as list_range gives positions in the child.
      return shred(*child, *a->children[c], a->offset + k, rep, w);
    }
    case FieldPlan::Kind::List:
    case FieldPlan::Kind::Map: {
      if (!is_list_like(a->type->id)) return fail("the column '" + w.column.dotted_path + "' is not a list here");
      auto [b, e] = a->list_range(k);
      if (b == e) {
        // An empty list is defined at its own level but has no element: for a top-level nullable
        // list, null gives 0 and empty gives 1.
        w.emit_null(rep, p.valid_def);
        return {};
      }
      const FieldPlan& child = p.children[0];
      // Only later elements repeat at this list's level; the first carries on the level it was
      // given. The row [[1, 2], [3]] yields repetition levels 0, 2, 1.
      for (int64_t x = b; x < e; ++x) FW_TRY_STATUS(shred(child, *a->children[0], x, x == b ? rep : p.elem_rep, w));
      return {};
    }
  }
  return {};
}

}  // namespace fw::parquet
