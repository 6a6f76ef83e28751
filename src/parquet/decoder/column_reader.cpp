// Reading rows of a column chunk: opening it, and its levels and values
// row by row, with skips.
#include "parquet/column_reader.hpp"

#include <algorithm>
#include <cstring>

#include "parquet/codec.hpp"

namespace fw::parquet {

// Walks the rows of one leaf column chunk, appending levels and values to a LeafData or discarding
// them. Opening resolves the chunk's byte range and level widths from the metadata; reading and
// skipping then share one cursor made of pos_, entries_left_, the staged levels and current_row_.
// Both end up in advance, which pulls in pages through next_page, decodes levels first and from
// them learns how many non-null values to decode. Flat columns count entries as rows, while
// repeated ones look ahead for the next row start.
Result<std::unique_ptr<ColumnChunkReader>> ColumnChunkReader::open(std::shared_ptr<ByteSource> source, MetadataPtr meta,
                                                                   int row_group, int leaf) {
  // The caller passes a row_group and leaf in range, and a chunk whose meta_data is present.
  auto r = std::unique_ptr<ColumnChunkReader>(new ColumnChunkReader);
  const RowGroup& rg = meta->file.row_groups[static_cast<size_t>(row_group)];
  const ColumnChunk& cc = rg.columns[static_cast<size_t>(leaf)];
  const ColumnMetaData& md = *cc.meta_data;
  r->leaf_ = meta->schema->leaves()[static_cast<size_t>(leaf)];
  r->row_group_ = row_group;
  r->codec_ = md.codec;
  if (!codec_supported(md.codec)) {
    if (md.codec == Codec::LZO)
      return fail("the column '" + r->leaf_.dotted_path + "' uses LZO compression, which is not supported");
    return fail("the column '" + r->leaf_.dotted_path + "' uses an unknown compression codec");
  }
  r->width_ = physical_width(r->leaf_.type, r->leaf_.type_length);
  r->def_bits_ = bit_width_for(r->leaf_.max_def);
  r->rep_bits_ = bit_width_for(r->leaf_.max_rep);
  // The chunk starts at its dictionary page when it has one. Some writers
  // store 0 for an absent offset, so only offsets inside the file count.
  int64_t start = md.data_page_offset;
  // A dictionary offset of 4 with data at 900 moves the start to 4, while a dictionary offset of 0
  // leaves it at 900. Offsets below 4 would fall in the file's leading magic bytes.
  if (md.dictionary_page_offset && *md.dictionary_page_offset >= 4 && (start < 4 || *md.dictionary_page_offset < start))
    start = *md.dictionary_page_offset;
  uint64_t size = meta->file_size;
  if (start < 4 || static_cast<uint64_t>(start) >= size)
    return fail("the column '" + r->leaf_.dotted_path + "' starts outside the file");
  if (md.total_compressed_size < 0) return fail("the column '" + r->leaf_.dotted_path + "' has a negative size");
  // Both terms are known to be non-negative here, so the unsigned sum cannot wrap.
  uint64_t end = static_cast<uint64_t>(start) + static_cast<uint64_t>(md.total_compressed_size);
  r->chunk_start_ = static_cast<uint64_t>(start);
  // Pages may reach past the announced chunk size (some writers left the
  // dictionary page out of it), but never into the footer.
  r->chunk_end_ = std::min(end, meta->data_end);
  r->data_end_ = meta->data_end;
  r->pos_ = r->chunk_start_;
  if (auto idx = meta->offset_index(static_cast<size_t>(row_group), static_cast<size_t>(leaf)))
    r->offset_index_ = &**idx;
  r->source_ = std::move(source);
  // Moved last because the lines above still read through meta.
  r->meta_ = std::move(meta);
  return r;
}

// n counts non-null values, not entries. A null `out` still has to move the decoder past them, or
// the next read would pair its levels with the wrong values.
Status ColumnChunkReader::decode_values(int64_t n, LeafData* out) {
  if (n == 0) return {};
  if (out) {
    out->values.width = indices_only_ ? 4 : width_;
    return values_->decode(n, out->values);
  }
  scratch_.width = width_;
  return values_->skip(n, scratch_);
}

Result<int64_t> ColumnChunkReader::read(int64_t n, LeafData& out) { return advance(n, &out); }

// Works from coarse to fine: a jump through the offset index, then whole pages passed over by
// next_page, then decoding and discarding for the part of a page that is left.
Result<int64_t> ColumnChunkReader::skip(int64_t n) {
  int64_t skipped = 0;
  // With an offset index, jump straight to the page that holds the target
  // row when it lies beyond the pages already read.
  if (offset_index_ && n > 0) {
    const auto& locs = offset_index_->page_locations;
    // With pages starting at rows 0, 100 and 200, skipping 200 rows from row 30 gives target 230
    // and picks the third page. The jump covers 170 rows and the loop below skips the other 30.
    int64_t target = current_row_ + n;
    size_t p = 0;
    while (p + 1 < locs.size() && locs[p + 1].first_row_index <= target) ++p;
    if (locs[p].first_row_index > current_row_ && static_cast<uint64_t>(locs[p].offset) >= pos_ &&
        static_cast<uint64_t>(locs[p].offset) < chunk_end_) {
      // Must come before pos_ moves, because the jump leaves behind the start of the chunk, where
      // a dictionary page would sit.
      FW_TRY_STATUS(ensure_dictionary());
      skipped = locs[p].first_row_index - current_row_;
      current_row_ = locs[p].first_row_index;
      pos_ = static_cast<uint64_t>(locs[p].offset);
      // Levels and values of the page being left must not be mixed with the target page, so all
      // its decoding state is dropped and the next step loads a page.
      entries_left_ = 0;
      stage_pos_ = stage_len_ = 0;
      values_.reset();
    }
  }
  while (skipped < n) {
    // Whole pages can be passed over only at a page boundary. Staged levels still belong to rows
    // not yet counted, even when entries_left_ is already 0.
    if (entries_left_ == 0 && stage_pos_ == stage_len_) {
      int64_t passed = 0;
      FW_TRY(bool got, next_page(n - skipped, &passed));
      // Added before the end-of-chunk test, since pages may have been passed over before the chunk
      // ran out.
      skipped += passed;
      if (!got) break;
      continue;
    }
    int64_t step = std::min<int64_t>(n - skipped, 4096);
    FW_TRY(int64_t k, advance(step, nullptr));
    if (k == 0) break;
    skipped += k;
  }
  return skipped;
}

// Shared by read and skip: a null `out` decodes and discards. Returns fewer than n rows only when
// next_page reports the end of the chunk.
Result<int64_t> ColumnChunkReader::advance(int64_t n, LeafData* out) {
  int64_t done = 0;
  if (leaf_.max_rep == 0) {
    while (done < n) {
      if (entries_left_ == 0) {
        int64_t unused = 0;
        FW_TRY(bool got, next_page(0, &unused));
        if (!got) break;
      }
      int64_t k = std::min(n - done, entries_left_);
      // Bounds the temporary level buffer and the values handled per step when the rows are
      // discarded.
      if (!out) k = std::min<int64_t>(k, 4096);
      int64_t nonnull = k;
      const int16_t maxd = leaf_.max_def;
      // Entries all defined so far leave `def` empty; it is filled in at
      // the first entry that is not.
      const bool all_defined_so_far = !out || out->def.empty();
      // When take_run succeeds, the k levels are consumed as one run at the maximum, so nonnull
      // stays k and no level is materialised.
      if (maxd > 0 && !(all_defined_so_far && def_dec_.take_run(maxd, k))) {
        int16_t* dst;
        if (out && !all_defined_so_far) {
          size_t base = out->def.size();
          out->def.resize(base + static_cast<size_t>(k));
          dst = out->def.data() + base;
        } else {
          tmp_def_.resize(static_cast<size_t>(k));
          dst = tmp_def_.data();
        }
        FW_TRY_STATUS(def_dec_.get(dst, k));
        nonnull = 0;
        bool over = false;
        for (int64_t i = 0; i < k; ++i) {
          nonnull += dst[i] == maxd;
          over |= dst[i] > maxd;
        }
        if (over) return fail("the column '" + leaf_.dotted_path + "' has levels above its maximum");
        // The first null makes the implicit levels explicit. After 1000 defined entries, a batch
        // of 50 with one null writes 1000 copies of maxd and then the 50 real levels, so `def`
        // matches the entries again.
        if (out && all_defined_so_far && nonnull != k) {
          out->def.reserve(static_cast<size_t>(out->entries + k));
          out->def.assign(static_cast<size_t>(out->entries), maxd);
          out->def.insert(out->def.end(), dst, dst + k);
        }
      }
      FW_TRY_STATUS(decode_values(nonnull, out));
      if (out) {
        out->entries += k;
        out->rows += k;
      }
      entries_left_ -= k;
      done += k;
      current_row_ += k;
    }
    return done;
  }
  // Repeated: a row starts at each repetition level 0.
  bool first = true;
  // The end of a row shows only at the next 0, so the loop runs on after done reaches n. With
  // repetition levels 0 1 1 0 1 and n = 1, it takes three entries and leaves stage_pos_ at the
  // second 0 for the next call.
  for (;;) {
    if (stage_pos_ == stage_len_) {
      if (entries_left_ == 0) {
        int64_t unused = 0;
        FW_TRY(bool got, next_page(0, &unused));
        if (!got) break;
      }
      size_t m = static_cast<size_t>(std::min<int64_t>(entries_left_, 1024));
      stage_rep_.resize(m);
      stage_def_.resize(m);
      FW_TRY_STATUS(rep_dec_.get(stage_rep_.data(), static_cast<int64_t>(m)));
      FW_TRY_STATUS(def_dec_.get(stage_def_.data(), static_cast<int64_t>(m)));
      stage_pos_ = 0;
      stage_len_ = m;
      // From here entries_left_ counts only entries whose levels are not yet staged.
      entries_left_ -= static_cast<int64_t>(m);
    }
    size_t a = stage_pos_;
    size_t b = a;
    bool stop = false;
    for (; b < stage_len_; ++b) {
      int16_t r = stage_rep_[b];
      if (r == 0) {
        if (done == n) {
          stop = true;
          break;
        }
        // Counted when the row starts; its remaining entries may still come from later stages or
        // pages.
        ++done;
      } else if (first && done == 0) {
        return fail("the column '" + leaf_.dotted_path + "' has repetition levels that do not start a row");
      }
      first = false;
      if (r > leaf_.max_rep || stage_def_[b] > leaf_.max_def)
        return fail("the column '" + leaf_.dotted_path + "' has levels above its maximum");
    }
    int64_t nonnull = 0;
    // Only entries at the maximum definition level have a stored value; nulls and empty lists take
    // up levels alone.
    for (size_t e = a; e < b; ++e) nonnull += stage_def_[e] == leaf_.max_def;
    FW_TRY_STATUS(decode_values(nonnull, out));
    if (out) {
      if (out->entries + static_cast<int64_t>(b - a) > kMaxReadEntries)
        return fail("the column '" + leaf_.dotted_path + "' holds too many values to read at once");
      out->rep.insert(out->rep.end(), stage_rep_.begin() + static_cast<long>(a),
                      stage_rep_.begin() + static_cast<long>(b));
      out->def.insert(out->def.end(), stage_def_.begin() + static_cast<long>(a),
                      stage_def_.begin() + static_cast<long>(b));
      out->entries += static_cast<int64_t>(b - a);
    }
    // Entries from b onwards stay staged, and their values stay undecoded, so levels and values
    // remain in step across calls.
    stage_pos_ = b;
    if (stop) break;
  }
  if (out) out->rows += done;
  current_row_ += done;
  return done;
}

}  // namespace fw::parquet
