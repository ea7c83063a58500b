"""Pictures of results through matplotlib, in the style of the tool's: a sequence as its observed
values (area by weight, or by exposure) and the graduated curve with its band, on a log axis for
rates, with the cells without a death in a row of their own below the axis and the cells beyond
the data shaded, over a panel of the residuals; a grid as heat maps of the observed, the
graduated and their ratio (or difference) side by side. matplotlib is imported here only.
"""
import numpy as np

from . import _fit

# The tool's colours: points, the graduated curve, its band, the span beyond the data.
_POINTS, _POINT_EDGE = "#1f5f99", "#17456f"
_CURVE, _BAND = "#c8372d", "#e8a29b"
_BEYOND, _GRID, _FRAME, _TEXT = "#f1ead8", "#e4e4e4", "#333333", "#222222"
_MISSING = "#c8c8c8"
_STYLE = {"font.family": "DejaVu Sans", "axes.edgecolor": _FRAME, "axes.labelcolor": _TEXT,
          "xtick.color": _FRAME, "ytick.color": _FRAME, "axes.titleweight": "bold", "axes.titlesize": 13,
          "axes.labelsize": 11, "legend.fontsize": 9, "legend.frameon": True, "legend.edgecolor": "#bbbbbb",
          "legend.fancybox": False, "figure.facecolor": "#ffffff"}


def _pyplot():
    try:
        import matplotlib
        from matplotlib import pyplot
    except ImportError:
        raise ImportError("plot() draws with matplotlib, which is not installed: pip install matplotlib "
                          "(Debian: apt-get install python3-matplotlib)") from None
    return matplotlib, pyplot


def figure(result, level, log, title):
    matplotlib, pyplot = _pyplot()
    with matplotlib.rc_context(_STYLE):
        if result._fitting.grid:
            return _heat_maps(pyplot, result, log, title)
        return _sequence(pyplot, result, level, log, title)


def _title(result):
    s = result._fitting
    what = "deaths / exposure (Poisson)" if s.counts else "values with weights"
    orders = (f"orders {s.orders[1]} (ages), {s.orders[0]} (years)" if s.grid else f"order {s.orders[0]}")
    return f"Graduation of {what}: {orders}, {result._smoothing_text()}"


def _sequence(pyplot, result, level, log, title):
    s = result._fitting
    axis = result.cells.axes[0]
    x = np.arange(len(axis.labels)) + (axis.labels[0] if axis.whole else 0)
    observed, weight = result._data[:2]
    g = result._array(0)
    if s.counts:
        with np.errstate(divide="ignore", invalid="ignore"):
            seen = np.where(weight > 0, observed / weight, np.nan)
        lower, upper = result.band(level)
        curve = result._dressed("rates", lambda: np.exp(g), "mu")
        lower, upper, curve = (np.asarray(a) for a in (lower, upper, curve))
        residual = np.asarray(result.to_frame(level)["deviance_residual"])
        log = True if log is None else log
        ylabel, rlabel = "rate, deaths / exposure", "deviance residual"
        seen_label, curve_label = "observed D/E (area by exposure)", "graduated rate"
    else:
        seen = np.where(weight > 0, observed, np.nan)
        lower, upper = (np.asarray(a) for a in result.band(level))
        curve = g
        residual = _fit.residuals("gaussian", observed, weight, g)
        log = False if log is None else log
        ylabel, rlabel = "value", "weighted residual"
        seen_label, curve_label = "observed (area by weight)", "graduated"
    if log:
        ylabel += " (log scale)"

    fig, (top, bottom) = pyplot.subplots(2, 1, sharex=True, figsize=(8.2, 6.2),
                                         gridspec_kw={"height_ratios": [3, 1], "hspace": 0.08})
    for ax in (top, bottom):
        ax.grid(True, color=_GRID, linewidth=0.8)
        ax.set_axisbelow(True)
    label = "beyond the data"
    for a, b in ((x[0] - 0.5, x[axis.first] - 0.5), (x[axis.last] + 0.5, x[-1] + 0.5)):
        if b > a:  # cells beyond the data
            top.axvspan(a, b, color=_BEYOND, zorder=0, label=label)
            bottom.axvspan(a, b, color=_BEYOND, zorder=0)
            label = None
    z = round(_fit.quantile(level), 2)
    if log:  # the axis spans the points and the curve, and the band's top; a bound beyond runs to the edge
        with np.errstate(invalid="ignore"):
            spanned = np.concatenate([seen[seen > 0], curve[curve > 0], upper[upper > 0]])
        lo, hi = spanned.min() / 1.6, spanned.max() * 1.6
        lower, upper = np.clip(lower, lo / 10, None), np.clip(upper, None, hi * 10)
    top.fill_between(x, lower, upper, color=_BAND, alpha=0.55, linewidth=0,
                     label=f"{level:.0%} bounds" + (f", e^(ln rate ± {z} se)" if s.counts else f", ± {z} se"))
    top.plot(x, curve, color=_CURVE, linewidth=1.8, label=curve_label)
    finite = np.isfinite(seen) & (weight > 0)
    area = np.where(finite, weight, 0.0)
    size = 12 + 110 * np.sqrt(area / area.max()) if area.max() > 0 else np.full(len(x), 20.0)
    shown = finite & (seen > 0) if log else finite
    top.scatter(x[shown], seen[shown], s=size[shown], color=_POINTS, alpha=0.65, edgecolors=_POINT_EDGE,
                linewidths=0.6, zorder=3, label=seen_label)
    if log:
        top.set_yscale("log")
        top.set_ylim(lo, hi)
        top.yaxis.set_major_formatter(_plain())
        zeros = finite & (seen <= 0)
        if zeros.any():
            _zero_row(top, x[zeros], size[zeros])
    top.set_ylabel(ylabel)
    top.set_title(title or _title(result), pad=10)
    top.legend(loc="upper left")

    bottom.axhline(0.0, color=_FRAME, linewidth=0.8)
    for k in (-2, 2):
        bottom.axhline(k, color="#999999", linewidth=0.8, linestyle=(0, (3, 3)))
    bottom.vlines(x, 0.0, np.where(np.isfinite(residual), residual, 0.0), color=_POINTS, linewidth=1.0)
    bottom.scatter(x, residual, s=10, color=_POINTS, zorder=3)
    bottom.set_ylabel(rlabel)
    name = axis.name if axis.name is not None else "age" if result.cells.pandas else "position"
    bottom.set_xlabel(str(name))
    fig.align_ylabels((top, bottom))
    return fig


def _plain():
    """Tick labels as the tool writes them: 0.001, 0.01, 1, 10, not powers of ten."""
    from matplotlib.ticker import FuncFormatter
    return FuncFormatter(lambda v, _: f"{v:.12g}" if 1e-4 <= v < 1e7 else f"{v:.0e}".replace("e-0", "e-"))


def _zero_row(ax, x, size):
    """The cells without a death as points in a row below the log axis, set off by a break and
    labelled 0, as the tool draws them."""
    lo, hi = ax.get_ylim()
    span = np.log10(hi) - np.log10(lo)
    row = 10 ** (np.log10(lo) - 0.08 * span)
    cut = 10 ** (np.log10(lo) - 0.035 * span)
    ax.set_ylim(10 ** (np.log10(row) - 0.04 * span), hi)
    ax.axhline(cut, color="#bbbbbb", linewidth=0.8, linestyle=(0, (3, 3)))
    ax.scatter(x, np.full(len(x), row), s=size, color=_POINTS, alpha=0.65, edgecolors=_POINT_EDGE,
               linewidths=0.6, zorder=3, clip_on=False)
    ticks = [t for t in ax.get_yticks() if lo <= t <= hi]
    ax.set_yticks(ticks + [row])
    plain = _plain()
    ax.set_yticklabels([plain(t, None) for t in ticks] + ["0"])
    ax.yaxis.set_minor_locator(_minor(lo, hi))
    ax.set_ylim(10 ** (np.log10(row) - 0.04 * span), hi)


def _minor(lo, hi):
    """The minor ticks of a log axis between lo and hi (2..9 times each power of ten)."""
    from matplotlib.ticker import FixedLocator
    decades = range(int(np.floor(np.log10(lo))), int(np.ceil(np.log10(hi))) + 1)
    return FixedLocator([k * 10.0 ** d for d in decades for k in range(2, 10) if lo <= k * 10.0 ** d <= hi])


def _heat_maps(pyplot, result, log, title):
    import matplotlib
    s = result._fitting
    ages, years = result.cells.axes
    observed, weight = result._data[:2]
    if s.counts:
        with np.errstate(divide="ignore", invalid="ignore"):
            seen = np.where(weight > 0, observed / weight, np.nan)
        fitted = np.exp(result._array(0))
        log = True if log is None else log
        value = "rate (log scale)" if log else "rate"
    else:
        seen = np.where(weight > 0, observed, np.nan)
        fitted = result._array(0)
        log = bool(log) and np.nanmin(seen) > 0
        value = "value (log scale)" if log else "value"
    rates = not np.any(seen[np.isfinite(seen)] < 0)
    if rates:
        with np.errstate(divide="ignore", invalid="ignore"):
            compared = np.where(seen > 0, fitted / seen, np.nan)
        compared_label = "graduated / observed (log scale)"
    else:
        compared = fitted - seen
        compared_label = "graduated - observed"
    extent = [_edge(years, 0), _edge(years, 1), _edge(ages, 0), _edge(ages, 1)]
    fig, axes = pyplot.subplots(1, 3, figsize=(14.5, 5.2), gridspec_kw={"wspace": 0.35})
    both = np.concatenate([seen[np.isfinite(seen)].ravel(), fitted.ravel()])
    both = both[both > 0] if log else both
    viridis = matplotlib.colormaps["viridis"].copy()
    viridis.set_bad(_MISSING)
    if log:
        norm = matplotlib.colors.LogNorm(both.min(), both.max())
    else:
        norm = matplotlib.colors.Normalize(both.min(), both.max())
    shown = []
    for ax, data, name in ((axes[0], seen, "observed"), (axes[1], fitted, "graduated")):
        data = np.where(data > 0, data, np.nan) if log else data
        shown.append(ax.imshow(np.ma.masked_invalid(data), origin="lower", aspect="auto", extent=extent,
                               cmap=viridis, norm=norm, interpolation="nearest"))
        ax.set_title(name, fontsize=12, fontweight="normal")
    bar = fig.colorbar(shown[1], ax=axes[:2], label=value, pad=0.02, fraction=0.04)
    if log:
        from matplotlib.ticker import NullFormatter
        bar.ax.yaxis.set_major_formatter(_plain())
        bar.ax.yaxis.set_minor_formatter(NullFormatter())
    diverging = matplotlib.colormaps["RdBu_r"].copy()
    diverging.set_bad(_MISSING)
    finite = compared[np.isfinite(compared)]
    if rates:
        m = max(float(np.max(np.abs(np.log10(finite)))) if finite.size else 0.0, 0.004)
        cnorm = matplotlib.colors.LogNorm(10 ** -m, 10 ** m)
    else:
        m = max(float(np.max(np.abs(finite))) if finite.size else 0.0, 1e-12)
        cnorm = matplotlib.colors.Normalize(-m, m)
    image = axes[2].imshow(np.ma.masked_invalid(compared), origin="lower", aspect="auto", extent=extent,
                           cmap=diverging, norm=cnorm, interpolation="nearest")
    axes[2].set_title(compared_label.replace(" (log scale)", ""), fontsize=12, fontweight="normal")
    bar = fig.colorbar(image, ax=axes[2], label=compared_label, pad=0.03, fraction=0.08)
    if rates:
        bar.ax.yaxis.set_major_formatter(_plain())
        bar.ax.yaxis.set_minor_formatter(_plain())
    names = [a.name if a.name is not None else w if result.cells.pandas else p
             for a, w, p in ((ages, "age", "row"), (years, "year", "column"))]
    for k, ax in enumerate(axes):
        ax.set_xlabel(str(names[1]))
        if k == 0:
            ax.set_ylabel(str(names[0]))
    fig.suptitle(title or _title(result), fontweight="bold", fontsize=13)
    return fig


def _edge(axis, end):
    """The outer edge of the first (end 0) or last (end 1) cell of an axis: each cell is centred on
    its label (its position, for labels that are not integers)."""
    if axis.whole:
        return (axis.labels[0] - 0.5) if end == 0 else (axis.labels[-1] + 0.5)
    return -0.5 if end == 0 else len(axis.labels) - 0.5
