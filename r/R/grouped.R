# Deaths in age groups ("0", "1-4", ..., "85+") graduated into single ages by the fit library
# (TavrelFitGrouped1, and TavrelFitGrouped2 for groups by years): the groups' labels or bounds
# turned into the first single age of each group, the exposures by single age (or spread evenly
# over each group's ages where they too are grouped, a stated approximation, or none), and a
# result by single age, of class tavrel_grouped, whose deaths are the groups'. Every statistic is
# the library's; this file arranges labels, frames and pictures, as the Python package does.

# Where an open group ends when nothing else says.
last_open_age <- 110L

group_pattern <- "^\\s*([0-9]+)\\s*(?:(-)\\s*([0-9]+)|(\\+))?\\s*$"

# Whether labels are those of age groups: all of the forms "0", "1-4" or "85+", and some of them
# a group of several ages (labels of single ages alone are single ages).
group_labels <- function(labels) {
  !is.null(labels) && length(labels) > 0L && !anyNA(labels) &&
    all(grepl(group_pattern, labels, perl = TRUE)) && any(grepl("[-+]", labels))
}

# Whether graduate_counts() is given deaths in age groups.
is_grouped_call <- function(deaths, groups) {
  !is.null(groups) || group_labels(if (is.matrix(deaths)) rownames(deaths) else names(deaths))
}

group_label <- function(lo, hi) ifelse(is.na(hi), paste0(lo, "+"), ifelse(hi == lo, lo, paste0(lo, "-", hi)))

# The bounds of labels: a matrix of first and last ages, the last NA for an open group.
parse_groups <- function(call, labels) {
  m <- regmatches(labels, regexec(group_pattern, labels, perl = TRUE))
  bad <- which(lengths(m) == 0L)
  if (length(bad))
    fail(call, "the age group ", shown(labels[bad[1L]]), " is not of the forms \"0\", \"1-4\" or \"85+\"")
  lo <- as.integer(vapply(m, `[`, "", 2L))
  hi <- ifelse(vapply(m, `[`, "", 5L) == "+", NA_integer_,
               ifelse(vapply(m, `[`, "", 3L) == "", lo, suppressWarnings(as.integer(vapply(m, `[`, "", 4L)))))
  cbind(first = lo, last = as.integer(hi))
}

# The bounds that groups = gives: labels, or a two-column matrix (or data frame) of first and last
# ages, NA last for an open group.
given_groups <- function(call, groups) {
  if (is.character(groups) || is.factor(groups)) return(parse_groups(call, as.character(groups)))
  if ((is.matrix(groups) || is.data.frame(groups)) && ncol(groups) == 2L) {
    lo <- if (is.matrix(groups)) groups[, 1L] else groups[[1L]]
    hi <- if (is.matrix(groups)) groups[, 2L] else groups[[2L]]
    ok <- function(x) is.numeric(x) && all(is.na(x) | x == trunc(x) & abs(x) <= 2147483647)
    if (ok(lo) && !anyNA(lo) && ok(hi) && length(lo))
      return(cbind(first = as.integer(lo), last = as.integer(hi)))
  }
  fail(call, "groups is ", shown(groups), ": it must be the groups' labels (\"0\", \"1-4\", ..., ",
       "\"85+\") or a two-column matrix of their first and last ages, whole numbers, NA last for ",
       "an open group")
}

# The groups in the order given must cover their ages once each, an open group last: the
# library's codes for a group of no age, an open group before another, groups that share ages
# and ages in no group.
check_groups <- function(call, bounds) {
  k <- the$k
  lo <- bounds[, 1L]
  hi <- bounds[, 2L]
  bad <- function(code, ...) fail(call, ..., fn = "graduate_counts", code = as.integer(k[[code]]))
  quoted <- function(g) encodeString(group_label(lo[g], hi[g]), quote = "\"")
  if (!length(lo)) bad("TAVREL_FIT_BAD_GROUPS", "there are no groups")
  for (g in seq_along(lo)) {
    if (!is.na(hi[g]) && hi[g] < lo[g])
      bad("TAVREL_FIT_EMPTY_GROUP", "the group ", quoted(g), " ends before it starts: it has no ages")
    if (is.na(hi[g]) && g < length(lo))
      bad("TAVREL_FIT_OPEN_NOT_LAST", "the open group ", quoted(g), " comes before ", quoted(g + 1L),
          ": only the last group may be open")
    if (g > 1L) {
      if (lo[g] <= hi[g - 1L])
        bad("TAVREL_FIT_GROUPS_OVERLAP", "the groups ", quoted(g - 1L), " and ", quoted(g),
            " share ages ", lo[g], "-", min(hi[g - 1L], if (is.na(hi[g])) lo[g] else hi[g]))
      if (lo[g] > hi[g - 1L] + 1L)
        bad("TAVREL_FIT_GROUPS_GAP", "ages ", hi[g - 1L] + 1L, "-", lo[g] - 1L, " lie between the groups ",
            quoted(g - 1L), " and ", quoted(g), ", in neither")
    }
  }
}

grouped_exposure_text <- paste0(
  "the exposures are grouped: each group's is spread evenly over its ages (an approximation, ",
  "biased where the population is not even over them, as over an open group); give them by ",
  "single age if known")

# The groups of a call and its exposures by single age: list(groups, deaths, exposure), deaths in
# the groups' order (by their first ages where they came by labels), a vector named by the labels
# or a matrix of groups by years; exposure by single age (NULL: none), named by the ages.
# groups: labels, bounds (first and last ages, the open group's closed at its end), first (each
# group's first single age, 0-based, integers), ages, and exposure: "ages", "grouped" or NA.
grouped_data <- function(call, deaths, exposure, groups, last_age) {
  grid <- is.matrix(deaths)
  deaths <- observations(call, "deaths", deaths)
  k <- if (grid) nrow(deaths) else length(deaths)
  if (is.null(groups)) {
    labels <- if (grid) rownames(deaths) else names(deaths)
    bounds <- parse_groups(call, labels)
    o <- order(bounds[, 1L])
  } else {
    bounds <- given_groups(call, groups)
    if (nrow(bounds) != k)
      fail(call, "deaths has ", k, " groups and groups ", nrow(bounds), ": one a group, in their order")
    o <- seq_len(k)
  }
  bounds <- bounds[o, , drop = FALSE]
  check_groups(call, bounds)
  labels <- if (is.null(groups)) labels[o] else group_label(bounds[, 1L], bounds[, 2L])
  deaths <- if (grid) deaths[o, , drop = FALSE] else deaths[o]
  if (grid) rownames(deaths) <- labels else names(deaths) <- labels
  if (!is.null(exposure)) exposure <- observations(call, "exposure", exposure)
  if (grid && !is.null(exposure) && (!is.matrix(exposure) || group_labels(rownames(exposure))))
    fail(call, "exposure must be a matrix of single ages by years beside a matrix of grouped ",
         "deaths (grouped exposures on a matrix are not taken: give them by single age, or none)")
  how <- if (is.null(exposure)) NA_character_ else if (!grid && (length(exposure) == k &&
    (is.null(names(exposure)) || setequal(names(exposure), labels)) || group_labels(names(exposure))))
    "grouped" else "ages"
  start <- bounds[1L, 1L]
  open <- is.na(bounds[k, 2L])
  end <- if (!open) bounds[k, 2L] else if (!is.null(last_age)) whole(call, "last_age", last_age) else
    if (identical(how, "ages")) {
      at <- label_numbers(if (grid) rownames(exposure) else names(exposure))
      if (is.null(at)) start + (if (grid) nrow(exposure) else length(exposure)) - 1L else max(at)
    } else last_open_age
  if (open && end < bounds[k, 1L])
    fail(call, "the open group ", encodeString(labels[k], quote = "\""), " would end at ", end,
         ", before it starts", fn = "graduate_counts", code = as.integer(the$k$TAVREL_FIT_EMPTY_GROUP))
  bounds[k, 2L] <- end
  ages <- seq(start, end)
  size <- bounds[, 2L] - bounds[, 1L] + 1L
  if (identical(how, "grouped")) {
    share <- if (is.null(names(exposure))) exposure[o] else exposure[labels]
    if (anyNA(names(share)) && !is.null(names(exposure)))
      fail(call, "the exposures have no group ", encodeString(labels[is.na(names(share))][1L], quote = "\""),
           " of the deaths")
    exposure <- rep(unname(share) / size, size)
    warning(simpleWarning(grouped_exposure_text, call))
  } else if (identical(how, "ages")) {
    span <- paste0(length(ages), " (", start, "-", end, ")")
    at <- label_numbers(if (grid) rownames(exposure) else names(exposure))
    if (!is.null(at)) {
      row <- match(ages, at)
      if (anyNA(row))
        fail(call, "the exposures have no age ", ages[is.na(row)][1L], ", which the group of it needs")
      exposure <- if (grid) exposure[row, , drop = FALSE] else exposure[row]
    } else if ((if (grid) nrow(exposure) else length(exposure)) != length(ages)) {
      fail(call, "exposure has ", if (grid) nrow(exposure) else length(exposure), " ages; the groups span ",
           span)
    }
    if (grid) {
      years <- colnames(deaths)
      if (!is.null(years) && !is.null(colnames(exposure))) {
        col <- match(years, colnames(exposure))
        if (anyNA(col))
          fail(call, "the exposures have no year ", encodeString(years[is.na(col)][1L], quote = "\""),
               " of the deaths")
        exposure <- exposure[, col, drop = FALSE]
      } else if (ncol(exposure) != ncol(deaths)) {
        fail(call, "exposure has ", ncol(exposure), " years and deaths ", ncol(deaths),
             ": they must be as many")
      }
    }
  }
  list(groups = list(labels = labels, bounds = bounds, first = as.integer(bounds[, 1L] - start),
                     ages = ages, exposure = how),
       deaths = deaths, exposure = if (is.null(exposure)) NULL else unname(as.vector(exposure)))
}

# graduate_counts() on deaths in age groups, every argument checked.
grouped_graduation <- function(call, deaths, exposure, groups, last_age, order, h, criterion, v,
                               r, tol, maxit, overdispersion, threads, label = NULL) {
  a <- grouped_data(call, deaths, exposure, groups, last_age)
  ages <- format(a$groups$ages, scientific = FALSE, trim = TRUE)
  cells <- if (is.matrix(a$deaths)) {
    years <- colnames(a$deaths)
    if (is.null(years)) years <- colnames(exposure)
    dn <- list(ages, years)
    names(dn) <- names(dimnames(a$deaths))
    matrix(0, length(ages), ncol(a$deaths), dimnames = dn)
  } else stats::setNames(numeric(length(ages)), ages)
  model <- gaussian_model(call, cells, order, h, v, r, criterion, threads = threads)
  if (!is.null(label) && !model$grid) model$label <- label
  model[c("tol", "maxit")] <- iteration(call, tol, maxit)
  model$overdispersion <- overdispersion_flag(call, overdispersion)
  e <- if (is.null(a$exposure)) NULL else array_like(a$exposure, if (model$grid) cells else NULL)
  out <- grouped_fit(call, model, a$groups, a$deaths, e)
  grouped_result(call, model, out, a$groups, a$deaths, e, cells)
}

# The result of a grouped fit, labelled by the single ages (cells, zeros in their shape); its
# deaths the groups', its exposures those of the fit (1 where there were none).
grouped_result <- function(call, model, out, groups, deaths, exposure, cells) {
  e <- cells
  e[] <- if (is.null(exposure)) 1 else exposure
  fit <- .Call(C_tavrel_graduation, call, model, out, cells, e, NULL, NULL, NULL, TRUE)
  fit$deaths <- deaths
  fit$groups <- groups
  class(fit) <- c("tavrel_grouped", class(fit))
  fit
}

# TavrelFitGrouped1 or TavrelFitGrouped2 on the model's settings; stops on a failure.
grouped_fit <- function(call, model, groups, deaths, exposure, h = model$h, v = model$v) {
  n <- length(groups$ages)
  dispersion <- as.integer(isTRUE(model$overdispersion))
  out <- if (model$grid) {
    d <- c(n, ncol(deaths))
    grid_outputs(.Call(C_tavrel_fit_grouped2, d[1L], d[2L], model$order[["h"]], model$order[["v"]],
                       model$criterion, h, v, model$r[["h"]], model$r[["v"]], model$tol, model$maxit,
                       dispersion, model_threads(model), groups$first, row_major(deaths),
                       row_major(exposure), TRUE), d)
  } else {
    .Call(C_tavrel_fit_grouped1, n, model$order, model$criterion, h, model$r, model$tol,
          model$maxit, dispersion, groups$first, deaths, exposure, TRUE)
  }
  if (out$code != 0L)
    library_failure(call, out, if (model$grid) "TavrelFitGrouped2" else "TavrelFitGrouped1",
                    list(deaths = deaths, exposure = exposure), c("deaths", "exposure"))
  out
}

is_grouped <- function(x) inherits(x, "tavrel_grouped")

# A grouped result's arrays by group: the sums of x (by single age, a matrix's by year) over
# each group's ages, a vector or a matrix of groups by years.
group_sums <- function(x, groups) {
  at <- rep(seq_along(groups$first), diff(c(groups$first, length(groups$ages))))
  out <- rowsum(as.matrix(x), at, reorder = FALSE)
  if (is.matrix(x)) out else as.vector(out)
}

# Each group's value on each of its single ages (a matrix's in every year).
group_steps <- function(x, groups) {
  at <- rep(seq_along(groups$first), diff(c(groups$first, length(groups$ages))))
  if (is.matrix(x)) x[at, , drop = FALSE] else x[at]
}

# The deviance residuals of the groups, through TavrelFitResiduals, year by year on a matrix.
grouped_residuals <- function(call, x) {
  g <- x$groups
  poisson <- as.integer(the$k$TAVREL_FIT_POISSON)
  one <- function(deaths, exposure, values) {
    out <- .Call(C_tavrel_residuals, poisson, g$first, deaths, exposure, values, fit_dispersion(x))
    if (out$code != 0L)
      library_failure(call, out, "TavrelFitResiduals", list("object$deaths" = deaths), "observed")
    out$residuals
  }
  r <- if (is_grid(x)) {
    vapply(seq_len(ncol(x$values)), function(j)
      one(x$deaths[, j], x$exposure[, j], x$values[, j]), numeric(nrow(x$deaths)))
  } else one(x$deaths, x$exposure, x$values)
  attributes(r) <- attributes(x$deaths)
  r[group_sums(x$exposure, g) == 0] <- NA
  r
}

# The result over a longer span of single ages (predict()'s newdata, life_table()'s ages): the
# groups' data graduated at the result's smoothing, now fixed, with a group of one missing age
# (no exposure, no deaths) at each age added before or after, as the Python package's predict().
grouped_over <- function(call, x, span, over) {
  if (is_grid(x))
    fail(call, "a graduation of deaths in age groups by years is not carried beyond its cells: ",
         "graduate the groups over the ages and years wanted")
  g <- x$groups
  ages <- span[[1L]]
  before <- g$ages[1L] - ages[1L]
  after <- ages[length(ages)] - g$ages[length(g$ages)]
  n <- length(g$ages)
  added <- function(a) format(a, scientific = FALSE, trim = TRUE)
  new_before <- ages[seq_len(before)]
  new_after <- ages[n + before + seq_len(after)]
  labels <- c(added(new_before), g$labels, added(new_after))
  groups <- list(labels = labels,
                 bounds = rbind(cbind(first = new_before, last = new_before), g$bounds,
                                cbind(first = new_after, last = new_after)),
                 first = as.integer(c(seq_len(before) - 1L, g$first + before, n + before + seq_len(after) - 1L)),
                 ages = ages, exposure = g$exposure)
  deaths <- stats::setNames(c(numeric(before), x$deaths, numeric(after)), labels)
  exposure <- c(numeric(before), as.vector(x$exposure), numeric(after))
  cells <- stats::setNames(numeric(length(ages)), added(ages))
  out <- tryCatch(grouped_fit(call, x$model, groups, deaths, exposure, h = x$h),
                  tavrel_error = over)
  fit <- grouped_result(x$call, x$model, out, groups, deaths, exposure, cells)
  fit$groups$exposure <- g$exposure
  fit
}

#' @rdname fitted.tavrel_graduation
#' @export
residuals.tavrel_grouped <- function(object, type = c("deviance", "pearson", "response"), ...) {
  type <- match.arg(type)
  if (type == "deviance") return(fit_residuals(sys.call(), object))
  g <- object$groups
  d <- object$deaths
  mu <- group_sums(object$exposure * object$rates, g)
  r <- if (type == "response") d - mu else (d - mu) / sqrt(mu * fit_dispersion(object))
  attributes(r) <- attributes(d)
  r[group_sums(object$exposure, g) == 0] <- NA
  r
}

#' @rdname fitted.tavrel_graduation
#' @export
vcov.tavrel_grouped <- function(object, ...) {
  fail(sys.call(), "vcov() of a graduation of deaths in age groups is not available: its system ",
       "ties the ages of each group together, which the solves that vcov() makes do not hold; ",
       "the variances are std_errors^2, and life_table() gives the errors of q and e")
}

#' @rdname as.data.frame.tavrel_graduation
#' @export
as.data.frame.tavrel_grouped <- function(x, row.names = NULL, optional = FALSE, level = 0.95, ...) {
  call <- sys.call()
  z <- band_quantile(call, level)
  g <- x$groups
  theta <- as.vector(x$values)
  se <- as.vector(x$std_errors)
  mu <- as.vector(x$rates)
  e <- as.vector(x$exposure)
  group_e <- group_sums(x$exposure, g)
  observed <- ifelse(group_e > 0, x$deaths / group_e, NA_real_)
  labels <- g$labels
  if (is_grid(x)) labels <- matrix(labels, length(labels), ncol(x$values))
  step <- function(a) as.vector(group_steps(a, g))
  columns <- list(group = step(labels), group_deaths = step(x$deaths), group_exposure = step(group_e),
                  observed_rate = step(observed), ln_mu = theta, mu = mu, q = -expm1(-mu),
                  std_error = se, mu_lower = exp(theta - z * se), mu_upper = exp(theta + z * se),
                  edf = as.vector(x$edf), expected_deaths = e * mu,
                  deviance_residual = step(fit_residuals(call, x)))
  data.frame(c(cell_labels(x), columns), check.names = FALSE, stringsAsFactors = FALSE)
}

# The lines that print() and summary() add for groups.
grouped_heading <- function(x) {
  g <- x$groups
  k <- length(g$labels)
  shown_labels <- if (k > 4L) c(g$labels[1:3], "...", g$labels[k]) else g$labels
  c(paste0("  groups: ", k, ": ", paste(shown_labels, collapse = ", "), " (to age ",
           g$ages[length(g$ages)], ")"),
    paste0("  exposures: ", if (is.na(g$exposure)) "none: a distribution of the deaths over the ages"
           else if (g$exposure == "ages") "by single age"
           else "grouped, each spread evenly over its group's ages (an approximation)"))
}

# The picture of one view of a grouped result: for a sequence the groups' observed rates as steps
# over their ages with the graduated rate by single age and its band ("fit"), the groups'
# residuals as bars over their ages ("residuals") or the edf; for a matrix the maps of
# surface(), the observed rates and residuals those of the groups, a step over their ages.
grouped_view <- function(x, view, z, level, log, main, xlab, ylab, ...) {
  g <- x$groups
  group_e <- group_sums(x$exposure, g)
  observed <- ifelse(group_e > 0, x$deaths / group_e, NA_real_)
  if (is_grid(x))
    return(surface(x, view, main, xlab, ylab, observed = group_steps(ifelse(observed > 0, observed, NA), g),
                   residual = group_steps(stats::residuals(x, type = "deviance"), g), ...))
  if (view == "edf") return(sequence_view(x, view, main, xlab, ylab, ...))
  lo <- g$bounds[, 1L]
  hi <- g$bounds[, 2L] + 1
  if (is.null(xlab)) xlab <- direction_names(x)[1L]
  if (view == "residuals") {
    r <- stats::residuals(x, type = "deviance")
    if (is.null(main)) main <- paste0("Deviance residuals of the ", length(lo), " groups: ", smoothing_title(x))
    graphics::plot(range(lo, hi), range(c(-2, 2, r), na.rm = TRUE), type = "n", main = main, xlab = xlab,
                   ylab = if (is.null(ylab)) "group deviance residual" else ylab, ...)
    graphics::rect(lo, 0, hi, r, col = "grey80", border = "grey30")
    graphics::abline(h = 0, col = "steelblue4")
    graphics::abline(h = c(-2, 2), lty = 2, col = "grey50")
    return(invisible())
  }
  age <- g$ages + 0.5
  theta <- as.vector(x$values)
  se <- as.vector(x$std_errors)
  shown <- exp(theta)
  lower <- exp(theta - z * se)
  upper <- exp(theta + z * se)
  if (is.null(log)) log <- TRUE
  zero <- !is.na(observed) & observed == 0
  drawn <- c(observed[!is.na(observed) & !zero], shown, upper, lower[lower > 0])
  ylim <- range(if (log) drawn[drawn > 0] else c(drawn, 0))
  if (is.null(main)) main <- paste0(length(lo), " age groups graduated into single ages: ", smoothing_title(x))
  if (is.null(ylab)) ylab <- if (is.na(g$exposure)) "deaths a year of age" else "rate"
  graphics::plot(range(lo, hi), ylim, type = "n", log = if (log) "y" else "", main = main, xlab = xlab,
                 ylab = ylab, yaxt = "n", ...)
  ticks <- graphics::axTicks(2L)
  graphics::axis(2L, at = ticks, labels = format(ticks, scientific = FALSE, drop0trailing = TRUE, trim = TRUE),
                 las = 1L, cex.axis = 0.8)
  foot <- graphics::par("usr")[3L]
  if (log) foot <- 10^foot
  if (log) lower[!(lower > 0)] <- foot
  graphics::polygon(c(age, rev(age)), c(lower, rev(upper)), col = grDevices::adjustcolor("steelblue", 0.25),
                    border = NA)
  graphics::segments(lo[!zero], observed[!zero], hi[!zero], observed[!zero], col = "grey30", lwd = 2.5)
  graphics::lines(age, shown, col = "steelblue4", lwd = 2)
  legend <- c(if (is.na(g$exposure)) "observed: each group's deaths a year of its ages" else
                "observed: deaths / exposure of each group", "graduated by single age",
              paste0(format(100 * level), "% band"))
  style <- list(lty = c(1, 1, NA), lwd = c(2.5, 2, NA), pch = c(NA, NA, 15),
                col = c("grey30", "steelblue4", grDevices::adjustcolor("steelblue", 0.25)))
  if (any(zero)) {
    graphics::segments(lo[zero], foot, hi[zero], foot, col = "firebrick", lwd = 4, xpd = TRUE)
    legend <- c(legend, paste0("no deaths", if (log) " (at the foot)"))
    style <- Map(c, style, list(1, 4, NA, "firebrick"))
  }
  graphics::legend("topleft", legend = legend, lty = style$lty, lwd = style$lwd, pch = style$pch,
                   col = style$col, pt.cex = 2, bty = "n", inset = 0.02)
}
