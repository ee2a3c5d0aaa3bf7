#!/usr/bin/env python3
"""Coroutine frame sizes of a binary, from its debug information.

g++ describes each coroutine's frame as a structure named "<mangled>.Frame";
its size is what one suspended call of that coroutine keeps on the heap
(plus one byte that the event loop's frame allocator adds). The frames that
an idle participant keeps are the biggest part of its memory, so this lists
them, largest first, and with --members the layout of one of them: g++ 12
gives every local and every temporary that lives across a suspension its own
slot, so locals needed only while a message is being handled still cost
memory while the connection waits.

Needs a build with -g (e.g. -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g"):

    python3 bench/frame_sizes.py build-bench/chat-server [--grep Pump] [--members writePump]
"""

import argparse
import re
import subprocess

DIE = re.compile(r"\s*<(\d+)><[0-9a-f]+>: Abbrev Number: \d+ \((\w+)\)")


def dies(binary):
    """Yields (depth, tag, {attribute: value}) for every debug entry."""
    out = subprocess.run(["readelf", "--wide", "--debug-dump=info", binary], capture_output=True, text=True,
                         check=True).stdout
    depth = tag = None
    attrs = {}
    for line in out.splitlines():
        m = DIE.match(line)
        if m:
            if tag:
                yield depth, tag, attrs
            depth, tag, attrs = int(m.group(1)), m.group(2), {}
        elif tag and "DW_AT_" in line:
            key, _, value = line.strip().partition(":")
            attrs[key.split()[-1]] = value.strip().split(": ")[-1]
    if tag:
        yield depth, tag, attrs


def number(value):
    """The number of a value such as "184" or "(data1) 184"."""
    return int(value.split()[-1], 0)


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--grep", default="", help="only frames whose name contains this")
    ap.add_argument("--members", default="", help="print the slots of the frame whose name contains this")
    args = ap.parse_args()

    frames = {}   # mangled name -> size
    layouts = {}  # mangled name -> [(offset, member)]
    current = None
    for depth, tag, attrs in dies(args.binary):
        name = attrs.get("DW_AT_name", "")
        if tag == "DW_TAG_structure_type" and name.endswith(".Frame") and "DW_AT_byte_size" in attrs:
            current, current_depth = name[:-len(".Frame")], depth
            frames[current] = number(attrs["DW_AT_byte_size"])
            layouts[current] = []
        elif current and depth <= current_depth:
            current = None
        elif current and depth == current_depth + 1 and tag == "DW_TAG_member":
            layouts[current].append((number(attrs.get("DW_AT_data_member_location", "0")), name))

    mangled = sorted(frames, key=lambda n: -frames[n])
    for m, readable in zip(mangled, demangle(mangled)):
        if args.grep in readable:
            print(f"{frames[m]:6d}  {readable[:160]}")
        if args.members and args.members in readable and layouts[m]:
            slots = sorted(set(layouts[m]))
            print(f"        slots of {readable[:100]}:")
            for i, (offset, member) in enumerate(slots):
                size = (slots[i + 1][0] if i + 1 < len(slots) else frames[m]) - offset
                print(f"        {offset:6d} {size:5d}  {member}")


if __name__ == "__main__":
    main()
