#!/usr/bin/env python3
"""Writes the configuration package of the service test: OUT (a ".flz" archive) holding
"ConfigSrv.zip", which holds a body SAR table for board product SB4700 with one entry. With a
second argument N, N empty items come before "ConfigSrv.zip" (a package that takes a while to
scan)."""
import io
import sys
import zipfile

OUT = sys.argv[1]
FILLER = int(sys.argv[2]) if len(sys.argv) > 2 else 0
STAMP = (2021, 3, 4, 5, 6, 8)

inner = io.BytesIO()
with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("SB4700_SAR_DPR_PV.ini", date_time=STAMP),
               "[R470_DPR_DOUBLE_TABLE_PARAM]\r\nT0_WCDMA_B1=33\r\n")
with zipfile.ZipFile(OUT, "w", zipfile.ZIP_DEFLATED) as z:
    for n in range(FILLER):
        z.writestr(zipfile.ZipInfo("filler/%05d.txt" % n, date_time=STAMP), b"")
    z.writestr(zipfile.ZipInfo("ConfigSrv.zip", date_time=STAMP), inner.getvalue())
