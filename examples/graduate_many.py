#!/usr/bin/env python3
"""Graduates the bundled United States rates as 150 segments, each sex and year from 1940 to 2014
its own series of ages 0-109 with its smoothing chosen by REML, with tavrel.graduate_many: in this
process on all its cores, then in shares on a Dask cluster, which must give the same bits.

    graduate_many.py [--data CSV] [--out DIR] [--scheduler ADDRESS] [--workers N]

The rates q become pseudo counts, exposures E = round(1e5*e^(-age/40)) and deaths D = round(E*q),
graduated by the Poisson model. Without --scheduler the cluster is a LocalCluster of --workers
worker processes (2) on this machine; with it, the cluster whose scheduler is at ADDRESS
(tcp://host:8786), whose workers must import tavrel and find its libraries. Without
dask.distributed the cluster run is left out. Writes graduate_many.csv (the result, a row a sex,
year and age) and graduate_many.svg (the chosen h by year) to DIR (default: out).
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import pandas as pd

import tavrel

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = ["sex", "year"]
COLOURS = {"female": "#c8372d", "male": "#1f5f99"}  # the palette of the other examples' pictures


def counts(path):
    rates = pd.read_csv(path)
    rates = rates[rates.year.between(1940, 2014)].copy()
    rates["exposure"] = np.round(1e5 * np.exp(-rates.age / 40))
    rates["deaths"] = np.round(rates.exposure * rates.q)
    return rates


def graduate(rates, client=None):
    return tavrel.graduate_many(rates, KEYS, deaths="deaths", exposure="exposure", order=2, criterion="reml",
                                client=client)


def same_bits(a, b):
    """Every column the same, and every real column the same bits (NaN and -0 included)."""
    if list(a.columns) != list(b.columns) or len(a) != len(b):
        return False
    for c in a.columns:
        x, y = a[c].to_numpy(), b[c].to_numpy()
        if x.dtype == np.float64 and not np.array_equal(x.view(np.uint64), y.view(np.uint64)):
            return False
        if x.dtype != np.float64 and not np.array_equal(x, y):
            return False
    return True


def on_cluster(rates, scheduler, workers):
    """The result from the cluster and a line about it, or (None, why) without dask.distributed."""
    try:
        import distributed
    except ImportError:
        return None, "dask.distributed is not installed (Debian: python3-distributed): the cluster run is left out"
    if scheduler:
        with distributed.Client(scheduler) as client:
            return timed(lambda: graduate(rates, client), f"on the cluster at {scheduler}")
    started = time.perf_counter()
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        result, line = timed(lambda: graduate(rates, client), f"on a LocalCluster of {workers} worker processes")
        return result, f"{line} (its start: {time.perf_counter() - started:.1f} s in all)"


def timed(call, where):
    t = time.perf_counter()
    result = call()
    return result, f"{where}: {time.perf_counter() - t:.3f} s"


def nice_step(span, count):
    raw = span / count
    p = 10.0 ** math.floor(math.log10(raw))
    return next(m * p for m in (1, 2, 5, 10) if m * p >= raw)


def svg(chosen, title):
    """The chosen h by year, a line and points a sex, as a self-contained SVG."""
    width, height, left, right, top, bottom = 820, 520, 90, 790, 46, 450
    x0, x1 = 1938, 2016
    lo, hi = float(chosen.min()), float(chosen.max())
    step = nice_step(hi - lo, 6)
    y0, y1 = step * math.floor(lo / step), step * math.ceil(hi / step)
    def px(x): return left + (x - x0) / (x1 - x0) * (right - left)
    def py(y): return bottom - (y - y0) / (y1 - y0) * (bottom - top)
    def text(x, y, s, anchor="middle", size=12, extra=""):
        return f'<text x="{x:.2f}" y="{y:.2f}" text-anchor="{anchor}" font-size="{size}"{extra}>{s}</text>\n'
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n',
           f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}" '
           'font-family="DejaVu Sans, Helvetica, Arial, sans-serif">\n', f"<title>{title}</title>\n",
           '<rect width="100%" height="100%" fill="#ffffff"/>\n',
           text(width / 2, 26, title, size=17, extra=' font-weight="bold" fill="#222222"')]
    xticks = range(1940, 2020, 10)
    yticks = np.arange(y0, y1 + step / 2, step)
    out.append('<g stroke="#e4e4e4" stroke-width="1">\n')
    out += [f'<line x1="{left}" y1="{py(y):.2f}" x2="{right}" y2="{py(y):.2f}"/>\n' for y in yticks]
    out += [f'<line x1="{px(x):.2f}" y1="{bottom}" x2="{px(x):.2f}" y2="{top}"/>\n' for x in xticks]
    out.append('</g>\n<g stroke="#333333" stroke-width="1">\n')
    out.append(f'<rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" fill="none"/>\n')
    out += [f'<line x1="{px(x):.2f}" y1="{bottom}" x2="{px(x):.2f}" y2="{bottom + 6}"/>\n' for x in xticks]
    out += [f'<line x1="{left - 6}" y1="{py(y):.2f}" x2="{left}" y2="{py(y):.2f}"/>\n' for y in yticks]
    out.append('</g>\n<g fill="#333333">\n')
    out += [text(px(x), bottom + 22, x) for x in xticks]
    out += [text(left - 10, py(y) + 4, f"{y:g}", "end") for y in yticks]
    out.append("</g>\n")
    out.append(text((left + right) / 2, bottom + 50, "year", size=14, extra=' fill="#222222"'))
    cx, cy = left - 58, (top + bottom) / 2
    out.append(text(cx, cy, "h chosen by REML (Poisson model, order 2)", size=14,
                    extra=f' fill="#222222" transform="rotate(-90 {cx} {cy})"'))
    for sex, colour in COLOURS.items():
        h = chosen.xs(sex, level="sex")
        path = " ".join(f"{'M' if i == 0 else 'L'}{px(x):.2f} {py(y):.2f}" for i, (x, y) in enumerate(h.items()))
        out.append(f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="2.2"/>\n')
        out.append(f'<g fill="{colour}" fill-opacity="0.55" stroke="{colour}" stroke-width="0.8">\n')
        out += [f'<circle cx="{px(x):.2f}" cy="{py(y):.2f}" r="3"/>\n' for x, y in h.items()]
        out.append("</g>\n")
    lx, ly = right - 12 - 120, bottom - 12 - 50  # the corner that the lines leave empty
    out.append(f'<rect x="{lx}" y="{ly}" width="120" height="50" fill="#ffffff" fill-opacity="0.9" stroke="#bbbbbb"/>\n')
    for k, (sex, colour) in enumerate(COLOURS.items()):
        row = ly + 15 + 20 * k
        out.append(f'<line x1="{lx + 6}" y1="{row}" x2="{lx + 32}" y2="{row}" stroke="{colour}" stroke-width="2.2"/>\n')
        out.append(text(lx + 40, row + 4, sex, "start", extra=' fill="#222222"'))
    out.append("</svg>\n")
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=os.path.join(HERE, "data", "us-population-mortality.csv"))
    parser.add_argument("--out", default="out")
    parser.add_argument("--scheduler", help="the address of a Dask scheduler, such as tcp://host:8786")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the LocalCluster")
    args = parser.parse_args()

    rates = counts(args.data)
    here, line = timed(lambda: graduate(rates), "in this process, on all its cores")
    chosen = here.groupby(KEYS).h.first()
    print(f"United States mortality 1940-2014: {len(chosen)} series (sex x year) of ages 0-109, "
          "each h chosen by REML (Poisson model, order 2)")
    print(line)
    there, line = on_cluster(rates, args.scheduler, args.workers)
    print(line)
    if there is not None:
        if not same_bits(here, there):
            print("the cluster's result differs from this process's", file=sys.stderr)
            return 1
        print("the cluster's result has the same bits as this process's")
    bounds = int((here.groupby(KEYS).at_bound.first() != 0).sum())
    print()
    print(chosen.unstack("sex").loc[[1940, 1960, 1980, 2000, 2014]].round(1).to_string())
    print(f"\nh from {chosen.min():.1f} to {chosen.max():.1f}; {bounds} series with h at a bound of the search")

    os.makedirs(args.out, exist_ok=True)
    csv, picture = (os.path.join(args.out, f"graduate_many.{e}") for e in ("csv", "svg"))
    here.to_csv(csv, index=False)
    with open(picture, "w", encoding="utf-8") as f:
        f.write(svg(chosen, "United States mortality: the smoothing chosen for each sex and year"))
    print(f"\nwrote {csv}\nwrote {picture}")
    return 0


if __name__ == "__main__":  # the worker processes of a LocalCluster import this file again
    sys.exit(main())
