"""Process figures read from /proc, shared by the benchmark scripts."""
import os
from pathlib import Path


def tree(root):
    """`root` and every process whose parent chain leads to it."""
    pids, grew = {root}, True
    while grew:
        grew = False
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in pids:
                continue
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            if int(stat[stat.rfind(")") + 2 :].split()[1]) in pids:
                pids.add(int(entry))
                grew = True
    return pids


def tree_mib(root, field="Pss:"):
    """`field` of smaps_rollup ("Pss:", "Pss_Anon:") summed over `root`'s tree, in MiB."""
    total = 0
    for pid in tree(root):
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith(field):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024
