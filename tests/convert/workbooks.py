#!/usr/bin/env python3
"""Test workbooks for the table conversion, and a second reader of them.

  workbooks.py make DIR     writes DIR/source.xlsx (openpyxl), from which the
                            tests have LibreOffice write xlsx, ods and xls,
                            and DIR/grid.xlsx and DIR/shared.xlsx, written
                            again as xls
  workbooks.py read FILE    prints every sheet of an xlsx (openpyxl) or xls
                            (xlrd) as JSON: {sheet: [[cell, ...], ...]} over
                            the used range, a date-time as {"dt": iso text},
                            an error value as its text ("#N/A")
"""
import datetime
import json
import sys


def make(folder):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["id", "label", "price", "flag", "when", "mixed", " Name ", None, "Name", "Name_2", "nothing"])
    rows = [
        [1, "alpha", 1.5, True, datetime.datetime(2024, 1, 31, 12, 30, 5), 7, "x", 10, "a", "b", None],
        [2, "beta", 2, False, datetime.datetime(1999, 12, 31, 23, 59, 59), "seven", "y", 11, "c", "d", None],
        [3, None, -3.125, True, datetime.datetime(2000, 2, 29, 0, 0, 0), 7.25, None, 12, "e", "f", None],
        [-42, "δέλτα ✓", 1e-3, None, None, datetime.datetime(2021, 5, 6, 7, 8, 9), "z", None, "g", "h", None],
    ]
    for r in rows:
        ws.append(r)
    second = wb.create_sheet("Second")
    second["C3"] = 1
    second["D3"] = 2.5
    second["C4"] = 3
    second["E4"] = "tail"
    wb.create_sheet("Empty")
    wb.save(f"{folder}/source.xlsx")
    # Eight sheets whose used range is the whole grid of an xls sheet.
    wide = openpyxl.Workbook()
    for n in range(8):
        ws = wide.active if n == 0 else wide.create_sheet(f"S{n}")
        ws["A1"] = 1
        ws["IV65536"] = 2
    wide.save(f"{folder}/grid.xlsx")
    # 20,000 cells naming one shared text of 16,000 characters, written
    # again as xls.
    shared = openpyxl.Workbook()
    ws = shared.active
    ws.title = "Shared"
    text = "s" * 16000
    for r in range(2000):
        ws.append([text] * 10)
    shared.save(f"{folder}/shared.xlsx")


def plain(v):
    if isinstance(v, datetime.datetime):
        return {"dt": v.replace(microsecond=0).isoformat()}
    if isinstance(v, float) and v.is_integer() and abs(v) < 2**53:
        return int(v)
    return v


def used(grid):
    cells = [(r, c) for r, row in enumerate(grid) for c, v in enumerate(row) if v not in (None, "")]
    if not cells:
        return []
    top, bottom = min(r for r, _ in cells), max(r for r, _ in cells)
    left, right = min(c for _, c in cells), max(c for _, c in cells)
    return [[plain(grid[r][c]) if c < len(grid[r]) and grid[r][c] != "" else None for c in range(left, right + 1)]
            for r in range(top, bottom + 1)]


def read(path):
    out = {}
    if path.endswith(".xls"):
        import xlrd
        book = xlrd.open_workbook(path)
        for sheet in book.sheets():
            grid = []
            for r in range(sheet.nrows):
                row = []
                for c in range(sheet.ncols):
                    cell = sheet.cell(r, c)
                    if cell.ctype == xlrd.XL_CELL_DATE:
                        row.append(xlrd.xldate.xldate_as_datetime(cell.value, book.datemode))
                    elif cell.ctype == xlrd.XL_CELL_BOOLEAN:
                        row.append(bool(cell.value))
                    elif cell.ctype == xlrd.XL_CELL_ERROR:
                        row.append(xlrd.error_text_from_code[cell.value])
                    elif cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                        row.append(None)
                    else:
                        row.append(cell.value)
                grid.append(row)
            out[sheet.name] = used(grid)
    else:
        import openpyxl
        book = openpyxl.load_workbook(path, data_only=True)
        for sheet in book.worksheets:
            out[sheet.title] = used([list(r) for r in sheet.iter_rows(values_only=True)])
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    {"make": make, "read": read}[sys.argv[1]](sys.argv[2])
