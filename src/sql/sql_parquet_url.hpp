#pragma once
// `parquet_url(url)`: a table function over a remote Parquet file read with
// Range requests through the Parquet viewer's remote reader. It shares the
// list of recently opened remote files with the viewer, so a file open
// there is not opened again and its downloaded bytes are reused. The first
// column, `file_row_number`, numbers the file's rows from 0; only the columns
// a query uses are fetched, and a query that needs only the row numbers
// reads nothing but the footer.
#include <duckdb.h>

#include "app/result.hpp"

namespace fw::sql {

// Registers the function on `connection`. `conversion` is a second
// connection to the same database, used only to convert Arrow data while a
// statement runs on the first.
Status register_parquet_url(duckdb_connection connection, duckdb_connection conversion);

}  // namespace fw::sql
