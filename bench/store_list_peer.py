# The listing's peer for store.sh: every chat file of a folder loaded with Python's json module and the
# rows sorted by time; prints the milliseconds.
import json, os, sys, time

folder = sys.argv[1]
start = time.perf_counter()
rows = []
for name in os.listdir(folder):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        value = json.load(f)
    rows.append((value.get("updatedMs", 0), name, value.get("title")))
rows.sort(reverse=True)
print(f"{(time.perf_counter() - start) * 1000:.2f}")
