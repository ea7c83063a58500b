# The fit library's battery (tests/abi/fit_battery.c of the tree) made again through the
# package's functions, against the battery's output from the C library: where
# TAVREL_FIT_BATTERY names that output (ctest sets it to the run's own), every call that the
# library accepts must give the same bits here, and every call it refuses must be refused. The
# battery's inputs come from integer arithmetic and IEEE basic operations, the same in R.

battery_lines <- function() {
  path <- Sys.getenv("TAVREL_FIT_BATTERY")
  if (!nzchar(path)) skip("TAVREL_FIT_BATTERY is not set: no output of the C library's battery")
  readLines(path)
}

# The records of the battery's fits whose heads match pattern, each its head and the lines of
# its outputs.
battery_output <- function(pattern = "^TavrelFit(1|2|Counts1|Counts2|Many) ") {
  lines <- battery_lines()
  heads <- grep(pattern, lines)
  lapply(heads, function(i) {
    fields <- function(k) strsplit(lines[k], " ", fixed = TRUE)[[1L]][-1L]
    bits <- function(k) {
      x <- fields(k)
      out <- rep(NaN, length(x))
      out[x != "nan"] <- bits_double(x[x != "nan"])
      out
    }
    list(head = lines[i], rc = as.integer(sub(".* rc=(-?[0-9]+).*", "\\1", lines[i])),
         values = bits(i + 1L), se = bits(i + 2L), edf = bits(i + 3L), diag = bits(i + 4L))
  })
}

# The battery's numbers: a linear congruential sequence (exact in doubles below 2^53).
generator <- function(seed) {
  state <- seed
  list(next_value = function() {
    state <<- (state * 1664525 + 1013904223) %% 2^32
    state
  }, unit = function() {
    state <<- (state * 1664525 + 1013904223) %% 2^32
    floor(state / 256) / 16777216
  })
}

# make() and gaussian() of the battery: deaths and exposures, or values and weights.
battery_counts <- function(seed, n, gaps) {
  g <- generator(seed)
  raw <- weight <- tweight <- table <- numeric(n)
  q <- 0.0005
  for (i in seq_len(n) - 1L) {
    weight[i + 1L] <- 200 + g$next_value() %% 5000
    raw[i + 1L] <- floor(weight[i + 1L] * q * (0.8 + 0.4 * g$unit()))
    tweight[i + 1L] <- 1 + i %% 3
    table[i + 1L] <- -7.55 + 0.086 * (i %% 90)
    q <- if (q < 0.4) q * 1.09 else 0.0005
    if (gaps && i %% 5 == 4) weight[i + 1L] <- raw[i + 1L] <- 0
  }
  list(raw = raw, weight = weight, tweight = tweight, table = table)
}

battery_gaussian <- function(seed, n, gaps) {
  d <- battery_counts(seed, n, gaps)
  g <- generator(seed)
  for (i in seq_len(n) - 1L) {
    missing <- gaps && i %% 5 == 4
    d$weight[i + 1L] <- if (missing) 0 else d$raw[i + 1L] + 1
    d$raw[i + 1L] <- if (missing) NaN else -7.6 + 0.086 * (i %% 90) + 0.3 * (g$unit() - 0.5)
  }
  d
}

criteria <- c("reml", "gcv", "aic", "bic")
criterion_name <- function(k) if (k %in% 1:4) criteria[k] else paste0("criterion ", k)
given <- function(h) if (h == 0) NULL else h

# The package's result against a record of the battery; a grid's record is row-major.
expect_record <- function(mine, record, grid = FALSE) {
  if (record$rc != 0L) {
    expect_s3_class(mine, "tavrel_error")
    return(invisible())
  }
  expect_false(inherits(mine, "error"), label = record$head)
  as_c <- function(x) if (grid) as.vector(t(x)) else x
  expect_same_bits(as_c(mine$values), record$values)
  expect_same_bits(as_c(mine$std_errors), record$se)
  expect_same_bits(as_c(mine$edf), record$edf)
  d <- mine$diagnosis
  slots <- c(1, 3:10)
  expect_same_bits(c(mine$h, d$dev, d$pen, d$edf, d$n_pos, d$aic, d$bic, d$gcv, d$reml),
                   record$diag[slots])
  expect_identical(c(d$evaluations, d$at_bound), as.integer(record$diag[c(11, 12)]))
  if (grid) expect_same_bits(mine$v, record$diag[2])
  if (inherits(mine, "tavrel_counts")) {
    expect_identical(c(d$iterations, d$all_iterations), as.integer(record$diag[c(13, 14)]))
    expect_same_bits(d$dispersion, record$diag[20])
  } else {
    expect_same_bits(mine$stats, record$diag[15:19])
  }
}

attempt <- function(expr) tryCatch(suppressWarnings(expr), tavrel_error = function(e) e)

test_that("the package makes the fit library's battery to the bit", {
  records <- battery_output()
  at <- 0L
  record <- function() {
    at <<- at + 1L
    records[[at]]
  }
  sequences <- list(c(5, 2, 1, 0, 0, 0, 0), c(30, 1, 1, 0, 0.05, 0, 0), c(30, 2, 2, 0, 0, 0, 1),
                    c(60, 3, 3, 0, -0.02, 0.3, 0), c(101, 2, 1, 0, 0, 0, 0), c(101, 3, 4, 0, 0, 0, 1),
                    c(120, 4, 1, 0, 0.01, 0.5, 1), c(40, 2, 1, 250, 0, 0, 0), c(2000, 2, 1, 0, 0, 0, 1),
                    c(4, 2, 1, 0, 0, 0, 0), c(20, 2, 7, 0, 0, 0, 0), c(20, 2, 1, -3, 0, 0, 0))
  for (k in seq_along(sequences)) {
    s <- as.list(stats::setNames(sequences[[k]], c("n", "order", "criterion", "h", "r", "factor", "gaps")))
    d <- battery_gaussian(6000 + k - 1, s$n, s$gaps == 1)
    expect_record(attempt(graduate(d$raw, d$weight, s$order, given(s$h), criterion_name(s$criterion),
                                   r = s$r, table = d$table, tweight = d$tweight, factor = s$factor)),
                  record())
    d <- battery_counts(7000 + k - 1, s$n, s$gaps == 1)
    expect_record(attempt(graduate_counts(d$raw, d$weight, s$order, given(s$h), criterion_name(s$criterion),
                                          r = s$r)), record())
  }
  grids <- list(c(5, 5, 1, 1, 1, 0, 0, 0, 0, 0, 0), c(12, 7, 2, 3, 1, 0, 0, 0.02, 0, 0, 1),
                c(7, 12, 3, 2, 1, 0, 0, 0, 0.02, 0, 0), c(30, 20, 2, 2, 1, 0, 0, 0, 0, 0, 0),
                c(20, 30, 2, 2, 2, 0, 0, 0, 0, 0.2, 1), c(40, 18, 2, 2, 1, 0, 5, 0, 0, 0, 0),
                c(18, 40, 3, 2, 3, 100, 0, 0, -0.01, 0, 1), c(25, 25, 2, 2, 4, 0, 0, 0, 0, 0, 0),
                c(9, 9, 5, 1, 1, 0, 0, 0, 0, 0, 0))
  for (k in seq_along(grids)) {
    s <- as.list(stats::setNames(grids[[k]], c("row", "col", "horder", "vorder", "criterion", "h", "v",
                                               "hr", "vr", "factor", "gaps")))
    grid <- function(x) matrix(x, s$row, s$col, byrow = TRUE)
    d <- lapply(battery_gaussian(8000 + k - 1, s$row * s$col, s$gaps == 1), grid)
    expect_record(attempt(graduate(d$raw, d$weight, c(h = s$horder, v = s$vorder), given(s$h),
                                   criterion_name(s$criterion), v = given(s$v), r = c(h = s$hr, v = s$vr),
                                   table = d$table, tweight = d$tweight, factor = s$factor)),
                  record(), grid = TRUE)
    d <- lapply(battery_counts(9000 + k - 1, s$row * s$col, s$gaps == 1), grid)
    expect_record(attempt(graduate_counts(d$raw, d$weight, c(h = s$horder, v = s$vorder), given(s$h),
                                          criterion_name(s$criterion), v = given(s$v),
                                          r = c(h = s$hr, v = s$vr))),
                  record(), grid = TRUE)
  }
})

test_that("overdispersion = TRUE makes the battery's fits with a dispersion to the bit", {
  records <- battery_output("^TavrelFitDispersed ")
  expect_length(records, 6L)
  for (criterion in 0:4) {  # 0: h fixed at 50
    d <- battery_counts(9900, 60, TRUE)
    expect_record(attempt(graduate_counts(d$raw, d$weight, 2, if (criterion == 0) 50,
                                          criterion_name(max(criterion, 1)), overdispersion = TRUE)),
                  records[[criterion + 1L]])
  }
  # The battery's grid on two threads, here on one.
  d <- lapply(battery_counts(9910, 300, FALSE), function(x) matrix(x, 20, 15, byrow = TRUE))
  expect_record(attempt(graduate_counts(d$raw, d$weight, overdispersion = TRUE)), records[[6L]], grid = TRUE)
})

test_that("graduate_many makes the battery's batches to the bit", {
  lines <- battery_lines()
  heads <- grep("^TavrelFitMany", lines)
  sizes <- 9 + (0:29 * 7) %% 60
  h <- data.frame(series = 1:30, h = ifelse(0:29 %% 3 == 2, 80, NA))
  for (model in 1:2) {
    n <- sum(sizes)
    d <- if (model == 1L) battery_gaussian(9500, n, FALSE) else battery_counts(9600, n, FALSE)
    d$weight[sum(sizes[1:11]) + 3] <- -1                     # series 12 (11 from 0) is bad
    frame <- data.frame(series = rep(1:30, sizes), age = sequence(sizes), raw = d$raw, w = d$weight)
    many <- if (model == 1L)
      graduate_many(frame, "series", value = "raw", weight = "w", h = h, errors = "keep", threads = 4)
    else graduate_many(frame, "series", deaths = "raw", exposure = "w", h = h, errors = "keep", threads = 4)
    i <- heads[model]
    codes <- as.integer(strsplit(sub(".* codes ", "", lines[i]), " ")[[1L]])
    expect_identical(unique(many[c("series", "code")])$code != 0L, codes != 0L)
    ok <- many$code == 0L
    values <- function(k) bits_double(strsplit(lines[i + k], " ")[[1L]][-1L])
    expect_same_bits(many$graduated[ok], values(1L)[ok])
    expect_same_bits(many$std_error[ok], values(2L)[ok])
    expect_same_bits(many$edf[ok], values(3L)[ok])
    diag <- matrix(values(4L), 24)
    first <- !duplicated(many$series) & ok
    expect_same_bits(many$h[first], diag[1, codes == 0L])
    expect_same_bits(many$reml[first], diag[10, codes == 0L])
  }
})

test_that("life_table() and residuals() make the battery's tables and residuals to the bit", {
  lines <- battery_lines()
  values <- function(i) {
    x <- strsplit(lines[i], " ", fixed = TRUE)[[1L]][-1L]
    out <- rep(NaN, length(x))
    out[x != "nan"] <- bits_double(x[x != "nan"])
    out
  }
  heads <- grep("^TavrelFitLifeTable [0-9]+x", lines)
  # The battery's cases, but the one at dispersion 2.5 of a Poisson fit (the package gives a table
  # the dispersion of its fit).
  cases <- list(c(1, 30, 2, 0, 1, 0.95, 0), c(1, 101, 3, 0, 0, 0.9, 1), NULL,
                c(25, 9, 2, 2, 1, 0.95, 1), c(9, 25, 2, 1, 0, 0.8, 0))
  for (k in seq_along(cases)) {
    if (is.null(cases[[k]])) next
    s <- as.list(stats::setNames(cases[[k]], c("row", "col", "horder", "vorder", "open", "level",
                                               "gaps")))
    d <- battery_counts(9700 + k - 1, s$row * s$col, s$gaps == 1)
    i <- heads[k]
    expect_match(lines[i], paste0(s$row, "x", s$col, " open=", s$open, " rc=0"))
    table <- matrix(values(i + 1L), ncol = 12, byrow = TRUE)  # the cells row-major
    if (s$row == 1) {
      fit <- graduate_counts(d$raw, d$weight, s$horder)
      cell <- seq_len(s$col)
      residual <- residuals(fit)
    } else {
      grid <- function(x) matrix(x, s$row, s$col, byrow = TRUE)
      fit <- graduate_counts(grid(d$raw), grid(d$weight), c(h = s$horder, v = s$vorder),
                             r = c(h = 0, v = 0.01))
      residual <- t(residuals(fit))
    }
    frame <- life_table(fit, level = s$level, open = s$open == 1)
    # Each row of the frame against the battery's row of its cell, found by its labels.
    cell <- if (s$row == 1) frame$age else (frame$age - 1) * s$col + frame$year
    expect_same_bits(as.matrix(frame[, -seq_len(if (s$row == 1) 1 else 2)]), table[cell, ])
    expect_same_bits(ifelse(is.na(residual), NaN, residual), values(i + 4L))
  }
  d <- battery_gaussian(9800, 40, TRUE)
  i <- grep("^TavrelFitResiduals Gaussian", lines)
  r <- residuals(graduate(d$raw, d$weight), "pearson")
  expect_same_bits(ifelse(is.na(r), NaN, r), values(i + 1L))
})
