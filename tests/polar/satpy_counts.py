"""Reads an HRPT file with satpy's HRPT reader and writes its 10-bit counts
(frames x 2048 samples x 5 channels, 3A and 3B merged, uint16 little-endian)."""
import sys
import warnings
from datetime import datetime

import numpy as np

warnings.simplefilter("ignore")


def main(path, out):
    from satpy.readers.hrpt import HRPTFile
    handler = HRPTFile(path, {"start_time": datetime(2024, 3, 15, 9, 30, 12)}, {})
    try:
        planes = {}
        for name in ("1", "2", "3a", "3b", "4", "5"):
            planes[name] = handler.get_dataset({"name": name, "calibration": "counts"}, {}).values
    except BaseException as e:  # the reader's own failure is the answer here
        print("%s: %s" % (type(e).__name__, str(e)[:200]))
        return 3
    ch3 = np.where(np.isnan(planes["3a"]), planes["3b"], planes["3a"])
    cube = np.stack([planes["1"], planes["2"], ch3, planes["4"], planes["5"]], axis=-1)
    np.nan_to_num(cube, nan=65535).astype("<u2").tofile(out)
    print(cube.shape[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
