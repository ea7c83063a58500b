#' Pictures of a graduation
#'
#' For a sequence, `which = "fit"` draws the observations and the graduation inside its
#' pointwise band: for counts the observed rates `D/E` with the graduated rates on a log axis,
#' the ages without any death on the foot of the axis as triangles; for values with weights each
#' point's area in proportion to its weight. `"residuals"` draws the residuals (Pearson for
#' values with weights, deviance for counts) against age, `"edf"` each value's effective degrees
#' of freedom. For a matrix (ages by years) each view is a filled contour map, years across and
#' ages up: `"fit"` the graduated surface (for counts `log10` of the rates), `"observed"` the
#' observations on the same colour scale, `"residuals"` and `"edf"` as above.
#'
#' @param x a result of [graduate()] or [graduate_counts()].
#' @param which the views, one a page: any of `"fit"`, `"residuals"`, `"edf"`, and for a matrix
#'   `"observed"`.
#' @param log whether the values axis is logarithmic (a sequence): by default for counts, and
#'   for values with weights when every observation and graduated value is above 0 and they span
#'   more than a factor of 20.
#' @param level the level of the band.
#' @param main,xlab,ylab titles; by default they say what is drawn and the smoothing.
#' @param ask whether to wait before each new page (several views, interactively).
#' @param ... further graphical parameters for the plotting functions.
#' @return `x`, invisibly.
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(2000 * exp(-male$age / 40))      # few deaths: some ages have none
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)
#' plot(fit)
#' plot(fit, which = "residuals")
#'
#' grid <- graduate(log(q), 1 / q, h = 1, v = 1, data = subset(us_mortality, sex == "female" &
#'                  year >= 1990 & age >= 40 & age <= 90), year = "year")
#' plot(grid)
#' @export
plot.tavrel_graduation <- function(x, which = "fit", log = NULL, level = 0.95, main = NULL,
                                   xlab = NULL, ylab = NULL,
                                   ask = length(which) > 1L && grDevices::dev.interactive(), ...) {
  call <- sys.call()
  views <- c("fit", "residuals", "edf", if (is_grid(x)) "observed")
  bad <- setdiff(which, views)
  if (!is.character(which) || !length(which) || length(bad))
    fail(call, "which is ", shown(which), ": the views are ", paste(encodeString(views, quote = "\""),
                                                                       collapse = ", "))
  z <- band_quantile(call, level)
  if (ask) {
    old <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old))
  }
  for (view in which) {
    if (is_grouped(x)) grouped_view(x, view, z, level, log, main, xlab, ylab, ...)
    else if (is_grid(x)) surface(x, view, main, xlab, ylab, ...)
    else if (view == "fit") sequence_fit(x, z, level, log, main, xlab, ylab, ...)
    else sequence_view(x, view, main, xlab, ylab, ...)
  }
  invisible(x)
}

smoothing_title <- function(x) {
  criterion <- toupper(names(the$criteria)[match(x$model$criterion, the$criteria)])
  part <- function(which) paste0(which, " = ", format(x[[which]], digits = 4),
                                 if (x$model$chosen[[which]]) paste0(" (", criterion, ")"))
  paste0(if (is_grid(x)) paste0(part("h"), ", ", part("v")) else part("h"),
         if (overdispersed(x)) paste0(", dispersion ", format(x$diagnosis$dispersion, digits = 3)))
}

# The positions of a sequence's values on the age axis: its labels where they are numbers.
axis_positions <- function(x) {
  at <- direction_labels(x)
  if (is.numeric(at)) at else seq_along(at)
}

sequence_fit <- function(x, z, level, log, main, xlab, ylab, ...) {
  age <- axis_positions(x)
  counts <- is_counts(x)
  g <- as.vector(x$values)
  se <- as.vector(x$std_errors)
  if (counts) {
    e <- as.vector(x$exposure)
    d <- as.vector(x$deaths)
    observed <- ifelse(e > 0, d / e, NA)
    shown <- exp(g)
    lower <- exp(g - z * se)
    upper <- exp(g + z * se)
    size <- rep(0.8, length(g))
  } else {
    w <- as.vector(x$weight)
    observed <- ifelse(w > 0, as.vector(x$y), NA)
    shown <- g
    lower <- g - z * se
    upper <- g + z * se
    size <- 0.3 + 1.4 * sqrt(w / max(w))
  }
  if (is.null(log)) {
    positive <- c(observed[!is.na(observed)], shown)
    log <- counts || all(positive > 0) && max(positive) > 20 * min(positive)
  }
  # Counts: the ages without a death. On a log axis: every observation not above 0, which it
  # cannot place; they go on the foot of the axis.
  zero <- !is.na(observed) & (if (counts) observed == 0 else log & observed <= 0)
  if (log) {
    # The band's lower edge falls to the foot of the axis where it is not above 0.
    drawn <- c(observed[!is.na(observed) & !zero], shown[shown > 0], upper[upper > 0],
               lower[lower > 0])
    if (!length(drawn)) drawn <- 1
    ylim <- range(drawn)
  } else {
    ylim <- range(c(observed, lower, upper), na.rm = TRUE)
  }
  if (is.null(main)) main <- paste0(if (counts) "Deaths / exposure, graduated" else "Graduation",
                                    ": ", smoothing_title(x))
  if (is.null(xlab)) xlab <- direction_names(x)[1L]
  if (is.null(ylab)) ylab <- if (counts) "rate" else "value"
  graphics::plot(range(age), ylim, type = "n", log = if (log) "y" else "", main = main,
                 xlab = xlab, ylab = ylab, yaxt = "n", ...)
  ticks <- graphics::axTicks(2L)
  graphics::axis(2L, at = ticks, labels = format(ticks, scientific = FALSE, drop0trailing = TRUE,
                                                 trim = TRUE), las = 1L, cex.axis = 0.8)
  foot <- graphics::par("usr")[3L]
  if (log) foot <- 10^foot
  if (log) lower[!(lower > 0)] <- foot
  graphics::polygon(c(age, rev(age)), c(lower, rev(upper)), col = grDevices::adjustcolor("steelblue", 0.25),
                    border = NA)
  graphics::points(age[!zero], observed[!zero], pch = 21, bg = "grey80", col = "grey30",
                   cex = size[!zero])
  graphics::lines(age, shown, col = "steelblue4", lwd = 2)
  legend <- c("observed", "graduated", paste0(format(100 * level), "% band"))
  style <- list(pch = c(21, NA, 15), lty = c(NA, 1, NA), col = c("grey30", "steelblue4",
                grDevices::adjustcolor("steelblue", 0.25)), pt.bg = c("grey80", NA, NA),
                pt.cex = c(1, NA, 2))
  if (any(zero)) {
    graphics::points(age[zero], rep(if (log) foot else 0, sum(zero)), pch = 25, bg = "firebrick",
                     col = "firebrick", cex = 0.9, xpd = TRUE)
    legend <- c(legend, paste0(if (counts) "no deaths" else "not above 0", if (log) " (at the foot)"))
    style <- Map(c, style, list(25, NA, "firebrick", "firebrick", 0.9))
  }
  graphics::legend("topleft", legend = legend, pch = style$pch, lty = style$lty, col = style$col,
                   pt.bg = style$pt.bg, pt.cex = style$pt.cex, lwd = c(NA, 2, NA, NA)[seq_along(legend)],
                   bty = "n", inset = 0.02)
}

sequence_view <- function(x, view, main, xlab, ylab, ...) {
  age <- axis_positions(x)
  if (is.null(xlab)) xlab <- direction_names(x)[1L]
  if (view == "residuals") {
    kind <- if (is_counts(x)) "deviance" else "pearson"
    r <- as.vector(stats::residuals(x, type = kind))
    if (is.null(main)) main <- paste0(if (is_counts(x)) "Deviance" else "Pearson", " residuals: ",
                                      smoothing_title(x))
    graphics::plot(age, r, pch = 21, bg = "grey80", col = "grey30", main = main, xlab = xlab,
                   ylab = if (is.null(ylab)) paste(kind, "residual") else ylab, ...)
    graphics::abline(h = 0, col = "steelblue4")
    graphics::abline(h = c(-2, 2), lty = 2, col = "grey50")
  } else {
    edf <- as.vector(x$edf)
    if (is.null(main)) main <- paste0("Effective degrees of freedom: ", format(sum(edf), digits = 4),
                                      " of ", length(edf), " values")
    graphics::plot(age, edf, type = "h", lwd = 3, col = "steelblue4", ylim = c(0, max(1, edf)),
                   main = main, xlab = xlab, ylab = if (is.null(ylab)) "edf" else ylab, ...)
  }
}

# A filled contour map of one view of a matrix: years across, ages up; observed and residual the
# maps of those views where the cells' own are not them (grouped deaths).
surface <- function(x, view, main, xlab, ylab, observed = NULL, residual = NULL, ...) {
  names <- direction_names(x)
  rows <- direction_labels(x, 1L)
  cols <- direction_labels(x, 2L)
  if (!is.numeric(rows)) rows <- seq_along(rows)
  if (!is.numeric(cols)) cols <- seq_along(cols)
  counts <- is_counts(x)
  scale <- function(v) if (counts) log10(v) else v
  if (is.null(observed))
    observed <- if (counts) ifelse(x$exposure > 0 & x$deaths > 0, x$deaths / x$exposure, NA) else
      ifelse(x$weight > 0, x$y, NA)
  what <- if (counts) "log10 rate" else "value"
  palette <- function(n) grDevices::hcl.colors(n, "YlOrRd", rev = TRUE)
  surface <- switch(view,
    fit = scale(if (counts) x$rates else x$values),
    observed = scale(observed),
    residuals = if (is.null(residual)) stats::residuals(x, type = if (counts) "deviance" else "pearson")
      else residual,
    edf = x$edf)
  levels <- if (view %in% c("fit", "observed")) {
    pretty(range(c(scale(if (counts) x$rates else x$values), scale(observed)), finite = TRUE), 20)
  } else if (view == "residuals") {
    top <- max(abs(surface), na.rm = TRUE)
    pretty(c(-top, top), 20)
  } else {
    pretty(range(surface, finite = TRUE), 20)
  }
  if (view == "residuals") palette <- function(n) grDevices::hcl.colors(n, "Blue-Red 2")
  if (is.null(main)) main <- paste0(switch(view, fit = "Graduated", observed = "Observed",
                                           residuals = "Residuals", edf = "Effective degrees of freedom"),
                                    if (view %in% c("fit", "observed")) paste0(" (", what, ")"),
                                    ": ", smoothing_title(x))
  graphics::filled.contour(cols, rows, t(surface), levels = levels, color.palette = palette,
                           plot.title = graphics::title(main = main,
                                                        xlab = if (is.null(xlab)) names[2L] else xlab,
                                                        ylab = if (is.null(ylab)) names[1L] else ylab),
                           plot.axes = {
                             graphics::axis(1)
                             graphics::axis(2)
                             if (view == "fit")
                               graphics::contour(cols, rows, t(surface), add = TRUE, drawlabels = FALSE,
                                                 col = grDevices::adjustcolor("black", 0.35),
                                                 levels = levels[c(TRUE, FALSE)])
                           }, ...)
}
