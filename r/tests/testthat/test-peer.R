# The peer's fits (R's WH 2.0): at the peer's smoothing the values, standard errors, edf and
# statistics within the tolerances of the Python package's tests, and the peer's choice made
# again. Ages as rows: WH's (lambda_age, lambda_year) are (v, h), its orders (vorder, horder).

statistics <- c(dev = "dev", pen = "pen", edf = "sum_edf", n_pos = "n_pos", aic = "AIC",
                bic = "BIC", gcv = "GCV", reml = "REML")

# The package's call on the case's data at a smoothing (NULL: chosen).
peer_call <- function(case, fits, counts) {
  orders <- numbers(case$summary$order)
  d <- case$fits
  if (startsWith(case$summary$case, "1d")) {
    deaths <- stats::setNames(d$deaths, d$age)
    exposure <- stats::setNames(d$exposure, d$age)
    return(function(lambda = NULL, ...) if (counts)
      graduate_counts(deaths, exposure, orders[1L], h = lambda, ...) else
      graduate(log(deaths / exposure), deaths, orders[1L], h = lambda, ...))
  }
  order <- c(h = orders[2L], v = orders[1L])
  function(lambda = NULL, ...) {
    if (counts) graduate_counts(d$deaths, d$exposure, order, h = lambda[2L], v = lambda[1L], ...)
    else graduate(log(d$deaths / d$exposure), d$deaths, order, h = lambda[2L], v = lambda[1L], ...)
  }
}

peer_expected <- function(case, mine, tolerance) {
  for (field in list(c("values", "y_hat"), c("std_errors", "std_y_hat"), c("edf", "edf")))
    expect_lte(relative(mine[[field[1L]]], case$fits[[field[2L]]]), tolerance[[field[1L]]],
               label = paste(case$summary$case, field[1L]))
}

test_that("Gaussian fits agree with the peer's to 1e-9", {
  cases <- c("1d-gauss-q2-REML", "1d-gauss-q2-GCV", "1d-gauss-q2-AIC", "1d-gauss-q2-BIC",
             "1d-gauss-q3-REML", "1d-gauss-q3-GCV", "1d-gauss-q3-AIC", "1d-gauss-q3-BIC",
             "1d-gauss-q2-fixed1000", "2d-gauss-q22-REML", "2d-gauss-q32-fixed")
  for (name in cases) {
    case <- peer(name)
    call <- peer_call(case, counts = FALSE)
    lambda <- numbers(case$summary$lambda)
    at <- call(lambda)
    peer_expected(case, at, list(values = 1e-9, std_errors = 1e-9, edf = 1e-9))
    if (!is.null(dim(at$values)))
      expect_identical(dimnames(at$values), dimnames(case$fits$y_hat))
    # At GCV's choice the fit all but interpolates, and dev (so GCV) is a sum of residuals of
    # 1e-7 that the two round differently.
    if (case$summary$criterion != "GCV")
      expect_lte(relative(unlist(at$diagnosis[names(statistics)]), unlist(case$summary[statistics])),
                 1e-9, label = name)
    if (case$summary$criterion %in% c("REML", "AIC", "BIC")) {
      criterion <- tolower(case$summary$criterion)
      best <- call(criterion = criterion)
      expect_lte(relative(c(best$v, best$h), lambda), 1e-3, label = name)
      expect_lte(best$diagnosis[[criterion]], case$summary[[case$summary$criterion]] * (1 + 1e-9))
    }
  }
})

test_that("counts fits agree with the peer's to its own tolerance", {
  # Values within 1e-8, standard errors, edf and statistics within 1e-6: WH stops its iterations
  # at about 1.5e-8.
  for (name in c("1d-poisson-q2-fixed1000", "1d-poisson-q2-REML", "1d-poisson-q2-AIC",
                 "2d-poisson-q22-REML")) {
    case <- peer(name)
    call <- peer_call(case, counts = TRUE)
    lambda <- numbers(case$summary$lambda)
    at <- call(lambda)
    peer_expected(case, at, list(values = 1e-8, std_errors = 1e-6, edf = 1e-6))
    expect_lte(relative(unlist(at$diagnosis[names(statistics)]), unlist(case$summary[statistics])),
               1e-6, label = name)
    if (case$summary$criterion != "fixed") {
      criterion <- tolower(case$summary$criterion)
      best <- call(criterion = criterion)
      # The grid's REML is flat to 1e-8 over a few parts in a thousand of h: its value decides.
      expect_lte(relative(c(best$v, best$h), lambda), if (is.null(best$v)) 1e-3 else 2e-3,
                 label = name)
      expect_lte(best$diagnosis[[criterion]], case$summary[[case$summary$criterion]] * (1 + 1e-9))
    }
  }
})
