#!/usr/bin/env python3
"""What asking each card what it is doing costs: the one-shot query (one check) on eight
GPUs through the fake NVML, each answering every figure, for each build given
(interleaved rounds, median CPU time of the children).

usage: bench/gpu_activity_cost.py FAKE_NVML_DIR CLI [CLI...]
(FAKE_NVML_DIR: an unsanitised fake NVML, such as build/bench-fakes/fake-nvml/full.)"""
import os
import statistics
import sys
import tempfile

from holders_cost import cpu_ms

ROUNDS = 21
GIB = 1 << 30


def main() -> None:
    fake_nvml, clis = sys.argv[1], sys.argv[2:]
    fixture = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    for i in range(8):
        fixture.write(f"gpu {24 * GIB} 0 {12 * GIB} 60 NVIDIA RTX A5000 #{i}\n"
                      f"activity {i} util=90 memutil=40 power=250000 limit=300000 energy=123456789 "
                      "gclk=1800 mclk=8000 fan=60 pstate=2 reasons=0x4\n")
    fixture.close()
    env = dict(os.environ, KESSNAR_FAKE_NVML=fixture.name, LD_LIBRARY_PATH=fake_nvml,
               PATH="/usr/bin:/bin")
    times = {cli: [] for cli in clis}
    for _ in range(ROUNDS):
        for cli in clis:
            times[cli].append(cpu_ms([cli, "--query", "--json", "--no-suggest"], env))
    print(f"query on 8 GPUs through the fake NVML, CPU ms (median of {ROUNDS}):")
    for cli, values in times.items():
        print(f"  {statistics.median(values):7.2f}  {cli}")
    os.unlink(fixture.name)


if __name__ == "__main__":
    main()
