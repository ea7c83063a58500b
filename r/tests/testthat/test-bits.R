# A graduation at a given smoothing is TavrelL1G's and TavrelL2G's bits (another path through
# the library than the fit's), and a matrix turned is the same graduation turned, which the
# library makes in the other orientation. test-battery.R holds the package to the C library.

counts <- us_counts(years = 1970:2014)
D <- counts$deaths
E <- counts$exposure
Y <- log(D / E)
W <- D

test_that("a given smoothing gives TavrelL1G's and TavrelL2G's bits", {
  y <- Y[, "2014"]
  w <- W[, "2014"]
  fit <- graduate(y, w, order = 3, h = 40, r = 0.01, table = Y[, "2000"], tweight = W[, "2000"],
                  factor = 0.2)
  l1g <- TavrelL1G(101, 3, 40, 0.01, 0.2, ifelse(w > 0, y, 0), w, W[, "2000"],
                   ifelse(W[, "2000"] > 0, Y[, "2000"], 0))
  expect_same_bits(fit$values, l1g$grad)
  expect_same_bits(fit$stats, l1g$stat)
  # ages x years: h (along the years) is TavrelL2G's h along each row
  grid <- graduate(Y, W, order = c(h = 2, v = 3), h = 300, v = 2)
  l2g <- TavrelL2G(101, 45, 2, 3, 300, 2, 0, 0, 0, ifelse(W > 0, Y, 0), W)
  expect_same_bits(grid$values, l2g$grad)
  expect_same_bits(grid$stats, l2g$stat)
})

test_that("a matrix turned is the same graduation turned", {
  # Linear along the rows (the years): h is chosen at the top of its search, its flag in the
  # caller's direction however the library turns the grid.
  w <- W[41:80, 31:45]
  linear <- rowMeans(Y[41:80, 31:45]) + outer(rep(1, 40), 0.01 * (1:15))
  tall <- graduate(linear, w, order = c(h = 2, v = 3), r = c(h = 0.01, v = -0.02))
  wide <- graduate(t(linear), t(w), order = c(h = 3, v = 2), r = c(h = -0.02, v = 0.01))
  turned <- function(at) bitwOr(bitwShiftL(bitwAnd(at, 3L), 2L), bitwShiftR(bitwAnd(at, 12L), 2L))
  expect_true(bitwAnd(tall$diagnosis$at_bound, 2L) == 2L)
  expect_identical(wide$diagnosis$at_bound, turned(tall$diagnosis$at_bound))
  expect_identical(c(tall$h, tall$v), c(wide$v, wide$h))
  expect_same_bits(tall$values, t(wide$values))
  expect_same_bits(tall$std_errors, t(wide$std_errors))
  expect_same_bits(tall$stats[c("smoothness", "vertical_smoothness")],
                   wide$stats[c("vertical_smoothness", "smoothness")])
})

test_that("the plain call of a sequence, made in the glue, is the checked path's result", {
  # Each call against gaussian_graduation() or counts_graduation(), which check every argument
  # in R; the call itself is the one difference.
  y <- Y[, "2014"]
  w <- W[, "2014"]
  d <- D[, "2014"]
  e <- E[, "2014"]
  same <- function(a, b) {
    a$call <- b$call <- NULL
    expect_identical(a, b)
  }
  checked <- function(y, weight = NULL, order = 2, h = NULL, criterion = "reml", r = 0, threads = 1)
    gaussian_graduation(NULL, y, weight, order, h, criterion, NULL, r, NULL, NULL, 0, threads)
  for (a in list(list(y, w), list(unname(y), NULL, 3L, 40, "GCV", r = 0.01, threads = 3),
                 list(y, as.integer(w), 1, NULL, "Aic", r = -0), list(y[1:5], w[1:5], 2, 1e3, "bic"),
                 list(stats::setNames(y[1:12], -5:6), unname(w[1:12])),      # labels about the
                 list(stats::setNames(y[1:12], 194:205), unname(w[1:12]))))  # ends of the ages
    same(do.call(graduate, a), do.call(checked, a))
  checked <- function(deaths, exposure, order = 2, h = NULL, criterion = "reml", r = 0,
                      tol = 1e-12, maxit = 100, overdispersion = FALSE, threads = 1)
    counts_graduation(NULL, deaths, exposure, order, h, criterion, NULL, r, tol, maxit, overdispersion,
                      threads)
  for (a in list(list(d, e), list(as.integer(d), e, 3, 50, "bic", tol = 0, maxit = 0),
                 list(unname(d), unname(e), 1, NULL, "gcv", r = 0.02, tol = 1e-8, maxit = 30L),
                 list(d, e, 2, NULL, "reml", overdispersion = TRUE, threads = 0L)))
    same(do.call(graduate_counts, a), do.call(checked, a))
})
