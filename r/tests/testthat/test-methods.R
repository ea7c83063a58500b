# The methods: predict beyond the data (the same system with missing cells, its values at the
# data's ages those of the fit, its errors widening outside), vcov (its diagonal the library's
# standard errors, refused above its limit with the way to get what is needed), residuals (their
# squares summing to the library's deviance), as.data.frame and the pictures.

us <- us_counts(years = 2005:2014, ages = 40:90)
D <- us$deaths
E <- us$exposure
d <- D[, "2014"]
e <- E[, "2014"]
y <- log(d / e)

test_that("predict extrapolates at the fit's smoothing, its errors widening outside the data", {
  fit <- graduate(y, d, h = 200)
  expect_same_bits(predict(fit, 50:60), fit$values[as.character(50:60)])   # within: the fit itself
  beyond <- predict(fit, 30:100, se.fit = TRUE)
  expect_identical(names(beyond$fit), as.character(30:100))
  inside <- as.character(40:90)
  expect_lte(relative(beyond$fit[inside], fit$values), 1e-12)
  # Order 2 extrapolates a line, and the errors grow with the distance from the data.
  expect_lte(max(abs(diff(beyond$fit[as.character(91:100)], differences = 2))), 1e-9)
  expect_true(all(diff(beyond$se.fit[as.character(90:100)]) > 0))
  expect_true(all(diff(beyond$se.fit[as.character(40:30)]) > 0))
  counts <- graduate_counts(d, e)
  rates <- predict(counts, 85:95, type = "response", interval = "confidence")
  expect_identical(colnames(rates), c("fit", "lwr", "upr"))
  expect_true(all(rates[, "lwr"] < rates[, "fit"] & rates[, "fit"] < rates[, "upr"]))
  expect_lte(relative(rates[as.character(85:90), "fit"], counts$rates[as.character(85:90)]), 1e-9)
  grid <- graduate_counts(D, E, h = 10, v = 30)
  ahead <- predict(grid, list(age = 80:95, year = 2012:2020))
  expect_identical(dim(ahead), c(16L, 9L))
  expect_identical(dimnames(ahead), list(age = as.character(80:95), year = as.character(2012:2020)))
  # On a matrix the penalty of the new cells reaches the data's a little: no longer a line alone.
  expect_lte(relative(ahead[as.character(80:90), as.character(2012:2014)],
                      grid$values[as.character(80:90), as.character(2012:2014)]), 1e-3)
  cells <- predict(grid, data.frame(age = c(85, 95), year = c(2013, 2020)))
  expect_lte(relative(cells, c(ahead["85", "2013"], ahead["95", "2020"])), 1e-12)
  expect_error(predict(grid, 1:3), "list of the ages and the years")
  expect_error(predict(fit, c(30.5, 31)), "must be whole numbers")
  expect_error(predict(fit, c(40, Inf)), "the ages run from 40 to Inf")
})

test_that("vcov is A^-1, from the library's solves", {
  for (fit in list(graduate(y, d), graduate(y, d, order = 3, h = 50, r = 0.01, table = y + 0.1,
                                             tweight = d / 2, factor = 0.3),
                   graduate_counts(d, e), graduate_counts(D[1:12, 1:6], E[1:12, 1:6], h = 5, v = 5))) {
    v <- vcov(fit)
    expect_identical(dim(v), rep(length(fit$values), 2L))
    expect_true(isSymmetric(v))
    expect_lte(relative(sqrt(diag(v)), fit$std_errors), 1e-10)
  }
  fit <- graduate_counts(d, e)
  v <- vcov(fit)
  expect_equal(vcov(fit, cells = c("60", "75")), v[c("60", "75"), c("60", "75")], tolerance = 1e-12)
  expect_equal(vcov(fit, cells = c(21, 36)), v[c(21, 36), c(21, 36)], tolerance = 1e-12, ignore_attr = TRUE)
  expect_error(vcov(fit, limit = 50), "51 values is a 51 x 51 matrix .* cells = ")
  expect_error(vcov(fit, cells = "30"), "names none of the 51 values")
})

test_that("vcov is the inverse of the system, P + W, formed whole", {
  # Against A = h D'D + W in R, W the weights (counts: exposure * mu), a weight of 0 among them;
  # |V A - I| within the rounding of solves of A's condition.
  n <- length(y)
  penalty <- function(fit) fit$h * crossprod(diff(diag(n), differences = fit$model$order))
  fits <- list(graduate(y, replace(d, 7, 0), order = 3),
               graduate_counts(replace(d, 50, 0), replace(e, 50, 0)))
  for (fit in fits) {
    w <- if (is_counts(fit)) fit$exposure * fit$rates else fit$weight
    a <- penalty(fit) + diag(as.vector(w))
    error <- max(abs(vcov(fit) %*% a - diag(n)))
    expect_lte(error, 16 * n * .Machine$double.eps * kappa(a, exact = TRUE))
  }
})

test_that("residuals square to the library's deviance", {
  fit <- graduate(y, d)
  expect_equal(sum(residuals(fit, "pearson")^2, na.rm = TRUE), fit$diagnosis$dev, tolerance = 1e-12)
  expect_identical(residuals(fit), y - fit$values)
  counts <- graduate_counts(replace(d, 3, 0), e)
  expect_equal(sum(residuals(counts)^2), counts$diagnosis$dev, tolerance = 1e-9)
  expect_equal(fitted(counts, "deaths"), e * counts$rates)
  missing <- graduate_counts(replace(d, 5, 0), replace(e, 5, 0))
  expect_true(is.na(residuals(missing)[5]) && is.na(residuals(missing, "pearson")[5]))
})

test_that("as.data.frame has a row a cell, with the band, its columns named as Python's to_frame()", {
  counts <- graduate_counts(D, E, h = 10, v = 30)
  frame <- as.data.frame(counts, level = 0.9)
  expect_identical(nrow(frame), length(D))
  expect_identical(names(frame), c("age", "year", "deaths", "exposure", "observed_rate", "ln_mu", "mu",
                                   "q", "std_error", "mu_lower", "mu_upper", "edf", "deviance_residual",
                                   "filled"))
  expect_identical(frame$age[1:3], 40:42)
  expect_identical(frame$year[c(1, 52)], c(2005L, 2006L))     # by year, then age
  expect_equal(frame$mu_upper, exp(frame$ln_mu + stats::qnorm(0.95) * frame$std_error))
  expect_identical(frame$q, as.vector(q_from_mu(counts$rates)))
  expect_identical(frame$deviance_residual, as.vector(residuals(counts)))
  fit <- graduate(y, d, h = 10)
  gaussian <- as.data.frame(fit)
  expect_identical(names(gaussian), c("age", "observed", "weight", "graduated", "std_error", "lower",
                                      "upper", "edf", "weighted_residual", "filled"))
  expect_identical(gaussian$weighted_residual, unname(residuals(fit, "pearson")))
  blended <- graduate(y, d, h = 10, table = y + 0.1, tweight = d, factor = 0.2)
  expect_identical(names(as.data.frame(blended))[2:5], c("observed", "weight", "table", "tweight"))
})

test_that("every view draws, without a warning", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  few <- graduate_counts(round(d / 500), round(e / 500))                 # ages without a death
  expect_true(any(few$deaths == 0))
  for (fit in list(few, graduate(y, d), graduate_counts(D, E, h = 10, v = 30),
                   graduate_counts(d, e, h = 50, overdispersion = TRUE)))
    expect_no_warning(plot(fit, which = c("fit", "residuals", "edf", if (!is.null(fit$v)) "observed"),
                           ask = FALSE))
  expect_error(plot(few, which = "surface"), "the views are")
})
