/*
 * Turns Parquet's flat, depth-first list of schema elements into a tree with definition and
 * repetition levels, and maps that tree onto Arrow fields. SchemaDescriptor::build works in three
 * passes: it rebuilds the tree from the child counts, numbers the leaf columns in file order, then
 * has Builder::convert make one FieldPlan for each child of the root. The passes must run in this
 * order, since the plans copy the levels and leaf numbers set earlier. convert recurses through
 * lists, maps and structs and asks leaf_arrow_type for the type of each leaf. A malformed element
 * list ends in an error, while an annotation that does not fit its data falls back to a plainer
 * type.
 */
#include "parquet/schema.hpp"

#include <algorithm>

namespace fw::parquet {

namespace col = fw::columnar;
using K = LogicalType::Kind;

namespace {

// Caps the tree depth in build(), and with it the recursion of collect_leaves and convert, which
// walk the same tree.
constexpr int kMaxDepth = 64;

// A logical type other than None decides alone. An element with logical type STRING and converted
// type LIST is therefore not a list; the converted type counts only when the logical type is
// absent or None.
bool is_list_annotated(const SchemaElement& e) {
  if (e.logical_type && e.logical_type->kind != K::None) return e.logical_type->kind == K::LIST;
  return e.converted_type == ConvertedType::LIST;
}

// Follows the same precedence as is_list_annotated. The converted type MAP_KEY_VALUE on the outer
// group is accepted as another spelling of MAP.
bool is_map_annotated(const SchemaElement& e) {
  if (e.logical_type && e.logical_type->kind != K::None) return e.logical_type->kind == K::MAP;
  return e.converted_type == ConvertedType::MAP || e.converted_type == ConvertedType::MAP_KEY_VALUE;
}

col::TimeUnit unit_of(TimeUnitKind u) {
  switch (u) {
    case TimeUnitKind::MILLIS:
      return col::TimeUnit::Millisecond;
    case TimeUnitKind::MICROS:
      return col::TimeUnit::Microsecond;
    case TimeUnitKind::NANOS:
      return col::TimeUnit::Nanosecond;
  }
  // Reached only by an enum value outside the three cases above.
  return col::TimeUnit::Millisecond;
}

// Forces the precision into 1 to 76 and picks the width from it: 0 becomes 38 and gives
// decimal128, 40 gives decimal256, and 100 is cut to 76. The scale is passed on unchanged.
col::TypePtr decimal_type(int32_t precision, int32_t scale) {
  if (precision <= 0) precision = 38;
  if (precision > 76) precision = 76;
  return precision <= 38 ? col::decimal128(precision, scale) : col::decimal256(precision, scale);
}

// The last resort of leaf_arrow_type, using the storage type alone. The element must have a type,
// because it is dereferenced without a check.
col::TypePtr physical_default(const SchemaElement& e) {
  switch (*e.type) {
    case PhysicalType::BOOLEAN:
      return col::boolean();
    case PhysicalType::INT32:
      return col::int32();
    case PhysicalType::INT64:
      return col::int64();
    case PhysicalType::INT96:
      // Microseconds hold every year INT96 writers use (year 9999 included);
      // nanoseconds would overflow past 2262.
      return col::timestamp(col::TimeUnit::Microsecond);
    case PhysicalType::FLOAT:
      return col::float32();
    case PhysicalType::DOUBLE:
      return col::float64();
    case PhysicalType::BYTE_ARRAY:
      return col::binary();
    case PhysicalType::FIXED_LEN_BYTE_ARRAY:
      // A missing or negative length becomes 0 here. build() rejects such columns before it
      // converts any field, so this matters only to callers that pass an element of their own.
      return col::fixed_size_binary(std::max(0, e.type_length.value_or(0)));
  }
  return col::binary();
}

}  // namespace

// Tries the logical type, then the converted type, then the physical type, and returns at the
// first one that fits. A break means "does not fit, try the next": STRING on an INT32 column
// without a converted type ends up as int32. The element must have a physical type, so groups must
// not be passed in.
col::TypePtr leaf_arrow_type(const SchemaElement& e) {
  PhysicalType pt = *e.type;
  int32_t len = e.type_length.value_or(0);
  if (e.logical_type && e.logical_type->kind != K::None) {
    const LogicalType& lt = *e.logical_type;
    switch (lt.kind) {
      case K::STRING:
      case K::ENUM:
      case K::JSON:
        if (pt == PhysicalType::BYTE_ARRAY) return col::utf8();
        break;
      case K::BSON:
        if (pt == PhysicalType::BYTE_ARRAY) return col::binary();
        break;
      case K::UUID:
        // The length is part of the fit. A UUID of any length but 16 drops out of this switch.
        if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY && len == 16) return col::fixed_size_binary(16);
        break;
      case K::FLOAT16:
        if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY && len == 2) return col::float16();
        break;
      case K::DECIMAL:
        if (pt == PhysicalType::INT32 || pt == PhysicalType::INT64 || pt == PhysicalType::BYTE_ARRAY ||
            pt == PhysicalType::FIXED_LEN_BYTE_ARRAY)
          return decimal_type(lt.precision, lt.scale);
        break;
      case K::DATE:
        if (pt == PhysicalType::INT32) return col::date32();
        break;
      case K::TIME:
        // Milliseconds pair only with INT32, and the finer units only with INT64. A millisecond
        // TIME stored as INT64 matches neither line and falls through to the converted type.
        if (pt == PhysicalType::INT32 && lt.unit == TimeUnitKind::MILLIS)
          return col::time32(col::TimeUnit::Millisecond);
        if (pt == PhysicalType::INT64 && lt.unit != TimeUnitKind::MILLIS) return col::time64(unit_of(lt.unit));
        break;
      case K::TIMESTAMP:
        // Only values adjusted to UTC get a time zone; the others stay local timestamps without
        // one.
        if (pt == PhysicalType::INT64)
          return col::timestamp(unit_of(lt.unit),
                                lt.adjusted_to_utc ? std::optional<std::string>("UTC") : std::nullopt);
        break;
      case K::INTEGER:
        if (pt == PhysicalType::INT32 || pt == PhysicalType::INT64) {
          // A width other than these four leaves the switch and falls back like any other
          // mismatch.
          switch (lt.bit_width) {
            case 8:
              return lt.is_signed ? col::int8() : col::uint8();
            case 16:
              return lt.is_signed ? col::int16() : col::uint16();
            case 32:
              return lt.is_signed ? col::int32() : col::uint32();
            case 64:
              return lt.is_signed ? col::int64() : col::uint64();
          }
        }
        break;
      case K::UNKNOWN:
        // The one logical type here that is accepted whatever the physical type is.
        return col::null_type();
      default:
        break;
    }
    // A logical type that does not fit the physical type, or one we do not
    // know: fall back to the converted type, then to the physical type.
  }
  if (e.converted_type) {
    switch (*e.converted_type) {
      case ConvertedType::UTF8:
      case ConvertedType::ENUM:
      case ConvertedType::JSON:
        if (pt == PhysicalType::BYTE_ARRAY) return col::utf8();
        break;
      case ConvertedType::DECIMAL:
        // Excluding these four leaves INT32, INT64 and the two byte array types, the same set the
        // logical DECIMAL accepts. A missing precision becomes 38 and a missing scale 0.
        if (pt != PhysicalType::BOOLEAN && pt != PhysicalType::FLOAT && pt != PhysicalType::DOUBLE &&
            pt != PhysicalType::INT96)
          return decimal_type(e.precision.value_or(38), e.scale.value_or(0));
        break;
      case ConvertedType::DATE:
        if (pt == PhysicalType::INT32) return col::date32();
        break;
      case ConvertedType::TIME_MILLIS:
        if (pt == PhysicalType::INT32) return col::time32(col::TimeUnit::Millisecond);
        break;
      case ConvertedType::TIME_MICROS:
        if (pt == PhysicalType::INT64) return col::time64(col::TimeUnit::Microsecond);
        break;
      case ConvertedType::TIMESTAMP_MILLIS:
        // The converted timestamp types carry no UTC flag, so they are always given the UTC zone,
        // unlike the logical TIMESTAMP above.
        if (pt == PhysicalType::INT64) return col::timestamp(col::TimeUnit::Millisecond, "UTC");
        break;
      case ConvertedType::TIMESTAMP_MICROS:
        if (pt == PhysicalType::INT64) return col::timestamp(col::TimeUnit::Microsecond, "UTC");
        break;
      case ConvertedType::UINT_8:
        if (pt == PhysicalType::INT32) return col::uint8();
        break;
      case ConvertedType::UINT_16:
        if (pt == PhysicalType::INT32) return col::uint16();
        break;
      case ConvertedType::UINT_32:
        if (pt == PhysicalType::INT32) return col::uint32();
        break;
      case ConvertedType::UINT_64:
        if (pt == PhysicalType::INT64) return col::uint64();
        break;
      case ConvertedType::INT_8:
        if (pt == PhysicalType::INT32) return col::int8();
        break;
      case ConvertedType::INT_16:
        if (pt == PhysicalType::INT32) return col::int16();
        break;
      case ConvertedType::INT_32:
        if (pt == PhysicalType::INT32) return col::int32();
        break;
      case ConvertedType::INT_64:
        if (pt == PhysicalType::INT64) return col::int64();
        break;
      case ConvertedType::INTERVAL:
        // Parquet stores an interval in exactly 12 bytes; any other length stays fixed-size
        // binary.
        if (pt == PhysicalType::FIXED_LEN_BYTE_ARRAY && len == 12)
          return col::interval(col::IntervalUnit::MonthDayNano);
        break;
      default:
        break;
    }
  }
  return physical_default(e);
}

namespace {

// Makes the field plans from the finished tree. It only borrows the nodes, so the vector must
// outlive it, and their levels and leaf numbers must already be set.
struct Builder {
  const std::vector<SchemaNode>& nodes;

  // Appends the leaf numbers at or below this node. A node whose leaf number is negative adds
  // nothing itself.
  void collect_leaves(int node, std::vector<int>& out) const {
    const SchemaNode& n = nodes[static_cast<size_t>(node)];
    if (n.leaf >= 0) out.push_back(n.leaf);
    for (int c : n.children) collect_leaves(c, out);
  }

  // Fills in the parts of a plan that depend on its whole subtree. The leaves are kept in
  // ascending order, so the front one is the smallest; a struct without any columns gets -1.
  void finish(FieldPlan& p, int node) const {
    p.node = node;
    collect_leaves(node, p.leaves);
    std::sort(p.leaves.begin(), p.leaves.end());
    p.first_leaf = p.leaves.empty() ? -1 : p.leaves.front();
  }

  // The node as an Arrow field with its plan. `as_element` means the node is
  // the repeated child of a list or map that stands for the element itself,
  // so its repetition does not make a list of its own.
  FieldPlan convert(int node, int16_t slot_def, int16_t slot_rep, bool as_element) const {
    // slot_def and slot_rep are the levels of the nearest enclosing repeated node, or 0 and 0 at
    // the top. They change only when convert steps into a list or map.
    const SchemaNode& n = nodes[static_cast<size_t>(node)];
    const SchemaElement& e = *n.element;
    if (n.repetition() == Repetition::REPEATED && !as_element) {
      // A repeated field outside a list annotation: a required list of
      // required elements.
      FieldPlan list;
      list.kind = FieldPlan::Kind::List;
      list.slot_def = slot_def;
      list.slot_rep = slot_rep;
      // The repetition itself added one definition level, so the level below it means "list
      // present but empty". With a parent at level 0, valid_def is 0 and elem_def is 1: level 0 is
      // an empty list and level 1 is an element.
      list.valid_def = static_cast<int16_t>(n.def_level - 1);
      list.elem_def = n.def_level;
      list.elem_rep = n.rep_level;
      // Converts the same node again, this time as the element. Without the true flag the call
      // would enter this branch again and never end.
      FieldPlan item = convert(node, n.def_level, n.rep_level, true);
      list.field = col::field(e.name, col::list(item.field), false);
      list.children.push_back(std::move(item));
      finish(list, node);
      return list;
    }
    // A node that is REPEATED is never nullable here, since its own level tells presence of an
    // element, not null.
    bool nullable = n.repetition() == Repetition::OPTIONAL;
    if (n.is_leaf()) {
      FieldPlan p;
      p.kind = FieldPlan::Kind::Leaf;
      p.slot_def = slot_def;
      p.slot_rep = slot_rep;
      p.valid_def = n.def_level;
      p.leaf = n.leaf;
      p.field = col::field(e.name, leaf_arrow_type(e), nullable);
      finish(p, node);
      return p;
    }
    // The annotation alone is not enough: there must be exactly one child and it must be repeated.
    // Other shapes go on to the struct code at the end.
    if (is_list_annotated(e) && n.children.size() == 1 &&
        nodes[static_cast<size_t>(n.children[0])].repetition() == Repetition::REPEATED) {
      int r = n.children[0];
      const SchemaNode& rep = nodes[static_cast<size_t>(r)];
      int element = r;  // two-level forms: the repeated node is the element
      // In the three-level form the repeated group is only a wrapper, and its single child is the
      // element. A repeated leaf, a group with several fields, or a group named "array" or, for a
      // list called "tags", "tags_tuple" is the element itself.
      if (!rep.is_leaf() && rep.children.size() == 1 && rep.name() != "array" && rep.name() != e.name + "_tuple")
        element = rep.children[0];
      FieldPlan list;
      list.kind = FieldPlan::Kind::List;
      list.slot_def = slot_def;
      list.slot_rep = slot_rep;
      // For an optional list at definition level 1, the repeated node is at level 2: level 0 is a
      // null list, 1 an empty list, and 2 or more an element.
      list.valid_def = n.def_level;
      list.elem_def = rep.def_level;
      list.elem_rep = rep.rep_level;
      // The last argument is true only in the two-level form. In the three-level form a child that
      // is itself repeated still becomes a list of its own.
      FieldPlan item = convert(element, rep.def_level, rep.rep_level, element == r);
      if (element == r) {
        // The repeated node as element is never null.
        item.field = col::field(item.field->name, item.field->type, false, item.field->metadata);
      }
      list.field = col::field(e.name, col::list(item.field), nullable);
      list.children.push_back(std::move(item));
      finish(list, node);
      return list;
    }
    if (is_map_annotated(e) && n.children.size() == 1) {
      int kv = n.children[0];
      const SchemaNode& kvn = nodes[static_cast<size_t>(kv)];
      // Needs a repeated group with one or two children, the first being a leaf key. Anything else
      // is read as a struct, in which a repeated child becomes an ordinary list.
      if (kvn.repetition() == Repetition::REPEATED && !kvn.is_leaf() && !kvn.children.empty() &&
          kvn.children.size() <= 2 && nodes[static_cast<size_t>(kvn.children[0])].is_leaf()) {
        FieldPlan map;
        map.kind = FieldPlan::Kind::Map;
        map.slot_def = slot_def;
        map.slot_rep = slot_rep;
        map.valid_def = n.def_level;
        map.elem_def = kvn.def_level;
        map.elem_rep = kvn.rep_level;
        // The key/value pair is a struct that exists whenever the repeated group has an entry, so
        // its slot level and its valid level are the same.
        FieldPlan entries;
        entries.kind = FieldPlan::Kind::Struct;
        entries.slot_def = kvn.def_level;
        entries.slot_rep = kvn.rep_level;
        entries.valid_def = kvn.def_level;
        std::vector<col::FieldPtr> fields;
        for (size_t i = 0; i < kvn.children.size(); ++i) {
          FieldPlan c = convert(kvn.children[i], kvn.def_level, kvn.rep_level, false);
          // The key field is declared non-nullable even if the file marks it optional. Only the
          // field changes; the levels in the key's plan stay as converted.
          if (i == 0) c.field = col::field(c.field->name, c.field->type, false, c.field->metadata);
          fields.push_back(c.field);
          entries.children.push_back(std::move(c));
        }
        if (fields.size() == 2) {
          entries.field = col::field(kvn.name(), col::struct_(fields), false);
          // The entries must be finished before they are moved into the map's plan.
          finish(entries, kv);
          map.field = col::field(e.name, col::map(entries.field), nullable);
          map.children.push_back(std::move(entries));
          finish(map, node);
          return map;
        }
        // A map without values reads as a list of its keys.
        FieldPlan key = std::move(entries.children[0]);
        FieldPlan list;
        list.kind = FieldPlan::Kind::List;
        list.slot_def = slot_def;
        list.slot_rep = slot_rep;
        list.valid_def = n.def_level;
        list.elem_def = kvn.def_level;
        list.elem_rep = kvn.rep_level;
        list.field = col::field(e.name, col::list(key.field), nullable);
        list.children.push_back(std::move(key));
        finish(list, node);
        return list;
      }
    }
    // Any other group is a struct.
    FieldPlan st;
    st.kind = FieldPlan::Kind::Struct;
    st.slot_def = slot_def;
    st.slot_rep = slot_rep;
    st.valid_def = n.def_level;
    std::vector<col::FieldPtr> fields;
    for (int c : n.children) {
      // A struct adds no repetition, so its children keep the slots of the struct's own parent. An
      // optional struct shows only in the children's higher definition levels.
      FieldPlan child = convert(c, slot_def, slot_rep, false);
      fields.push_back(child.field);
      st.children.push_back(std::move(child));
    }
    st.field = col::field(e.name, col::struct_(std::move(fields)), nullable && !as_element);
    finish(st, node);
    return st;
  }
};

}  // namespace

// Returns either a complete descriptor or an error, never a partly built one.
Result<std::shared_ptr<const SchemaDescriptor>> SchemaDescriptor::build(const std::vector<SchemaElement>& elements) {
  auto d = std::make_shared<SchemaDescriptor>();
  // The nodes point into this copy, so the descriptor does not depend on the caller's vector.
  d->elements_ = elements;
  if (d->elements_.empty()) return fail("the schema is empty");
  auto& nodes = d->nodes_;
  // Sized once, before any pointer or reference to a node is taken; growing the vector later would
  // leave them dangling.
  nodes.resize(d->elements_.size());
  // Walk the flattened pre-order list with an explicit stack of (node, left).
  struct Open {
    int node;
    int32_t left;
  };
  std::vector<Open> stack;
  size_t next = 0;
  // Claims the next element in the list and ties it to its parent. Running out of elements here
  // means the child counts promise more than the list holds.
  auto take = [&](int parent) -> Result<int> {
    if (next >= d->elements_.size()) return fail("the schema lists fewer elements than its groups announce");
    int idx = static_cast<int>(next++);
    SchemaNode& n = nodes[static_cast<size_t>(idx)];
    n.element = &d->elements_[static_cast<size_t>(idx)];
    n.parent = parent;
    return idx;
  };
  FW_TRY(int root, take(-1));
  int32_t root_children = d->elements_[0].num_children.value_or(0);
  if (root_children < 0) return fail("the schema root has a negative child count");
  stack.push_back({root, root_children});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.left == 0) {
      stack.pop_back();
      continue;
    }
    // Counted down, and the parent index copied, before anything is pushed: the push below may
    // reallocate the stack and invalidate `top`.
    --top.left;
    int parent = top.node;
    FW_TRY(int idx, take(parent));
    SchemaNode& n = nodes[static_cast<size_t>(idx)];
    SchemaNode& p = nodes[static_cast<size_t>(parent)];
    p.children.push_back(idx);
    n.depth = p.depth + 1;
    if (n.depth > kMaxDepth) return fail("the schema is nested too deeply");
    Repetition rep = n.repetition();
    // OPTIONAL and REPEATED each add a definition level, and only REPEATED adds a repetition
    // level. Below a parent at 0/0, an optional group is 1/0, a repeated group in it 2/1, and an
    // optional value in that 3/1.
    n.def_level = static_cast<int16_t>(p.def_level + (rep != Repetition::REQUIRED ? 1 : 0));
    n.rep_level = static_cast<int16_t>(p.rep_level + (rep == Repetition::REPEATED ? 1 : 0));
    n.path = p.path;
    n.path.push_back(n.element->name);
    int32_t kids = n.element->num_children.value_or(0);
    if (kids < 0) return fail("a schema group has a negative child count");
    if (kids > 0) {
      // `next` is already past this group, so the difference is what is left. With 5 elements and
      // `next` at 3, a group announcing 3 children fails at once.
      if (static_cast<size_t>(kids) > d->elements_.size() - next)
        return fail("a schema group announces more children than the schema holds");
      stack.push_back({idx, kids});
    } else if (!n.element->type) {
      if (n.element->num_children) {
        // An empty group: a struct without fields.
        continue;
      }
      return fail("the schema element '" + n.element->name + "' has neither a type nor children");
    }
  }
  // Leftover elements mean that the counts were too small, for instance a root announcing one
  // child in front of two columns.
  if (next != d->elements_.size()) return fail("the schema holds elements outside its root");
  // Number leaves in pre-order.
  for (size_t i = 1; i < nodes.size(); ++i) {
    SchemaNode& n = nodes[i];
    if (!n.is_leaf()) continue;
    const SchemaElement& e = *n.element;
    // A missing length counts as -1 and is rejected here, which makes the dereference in the next
    // check valid. A length of 0 passes.
    if (*e.type == PhysicalType::FIXED_LEN_BYTE_ARRAY && e.type_length.value_or(-1) < 0)
      return fail("the column '" + e.name + "' is a fixed-length byte array without a length");
    if (*e.type == PhysicalType::FIXED_LEN_BYTE_ARRAY && *e.type_length > (16 << 20))
      return fail("the column '" + e.name + "' has fixed-length values larger than 16 MiB");
    // The leaf number is the leaf's index in leaves_, so it must be read before the push_back
    // below.
    n.leaf = static_cast<int>(d->leaves_.size());
    LeafColumn leaf;
    leaf.node = static_cast<int>(i);
    leaf.type = *e.type;
    leaf.type_length = e.type_length.value_or(0);
    leaf.max_def = n.def_level;
    leaf.max_rep = n.rep_level;
    // Joins the names below the root, giving "a.b.c" for a leaf c in b in a.
    for (size_t k = 0; k < n.path.size(); ++k) leaf.dotted_path += (k ? "." : "") + n.path[k];
    d->leaves_.push_back(std::move(leaf));
  }
  Builder b{nodes};
  auto schema = std::make_shared<col::Schema>();
  d->leaf_top_.assign(d->leaves_.size(), -1);
  for (int c : nodes[0].children) {
    FieldPlan plan = b.convert(c, 0, 0, false);
    // Records which top-level field each leaf belongs to. The size of fields_ is the index this
    // plan is about to get, so the loop must run before the push_back.
    for (int leaf : plan.leaves) d->leaf_top_[static_cast<size_t>(leaf)] = static_cast<int>(d->fields_.size());
    // Shares the field with the Arrow schema before the plan is moved away, which keeps
    // schema->fields and fields_ in the same order.
    schema->fields.push_back(plan.field);
    d->fields_.push_back(std::move(plan));
  }
  d->arrow_ = schema;
  return std::shared_ptr<const SchemaDescriptor>(d);
}

}  // namespace fw::parquet
