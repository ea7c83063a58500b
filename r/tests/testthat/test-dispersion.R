# The dispersion of counts (overdispersion = TRUE): phi the Pearson statistic at the fit over
# n+ - edf against a dense reference, the errors of every method sqrt(phi) times the Poisson
# ones, the Poisson fit's bits where it is off, a fit without a phi refused; and the threads of
# a matrix's solves, which change no bit.

us <- us_counts(years = 2005:2014, ages = 40:90)
# Deaths 8% above and below the pseudo counts at alternate ages: far more variable than Poisson.
D <- round(us$deaths * (1 + 0.08 * (-1)^(40:90)))
E <- us$exposure
d <- D[, "2014"]
e <- E[, "2014"]

test_that("phi is the Pearson statistic over n+ - edf, and the errors sqrt(phi) times the Poisson ones", {
  poisson <- graduate_counts(d, e, h = 50)
  quasi <- graduate_counts(d, e, h = 50, overdispersion = TRUE)
  expect_identical(poisson$diagnosis$dispersion, 1)
  # At a given smoothing the fit does not move: the Poisson fit's bits.
  expect_same_bits(quasi$values, poisson$values)
  expect_same_bits(quasi$edf, poisson$edf)
  # The dense reference: A = h D'D + diag(E mu) at the fit.
  n <- length(d)
  mu <- as.vector(e * quasi$rates)
  s <- diag(solve(50 * crossprod(diff(diag(n), differences = 2)) + diag(mu)))
  edf <- sum(mu * s)
  phi <- sum((d - mu)^2 / mu) / (n - edf)
  expect_gt(phi, 2)
  expect_lte(abs(quasi$diagnosis$dispersion / phi - 1), 1e-10)
  expect_lte(relative(quasi$std_errors, sqrt(phi * s)), 1e-10)
  q <- quasi$diagnosis
  expect_equal(c(q$aic, q$bic, q$gcv),
               c(q$dev / phi + 2 * edf, q$dev / phi + log(n) * edf, n * q$dev / phi / (n - edf)^2),
               tolerance = 1e-10)
  # Chosen by REML, the smoothing that the excess variation no longer passes for signal.
  expect_gt(graduate_counts(d, e, overdispersion = TRUE)$h, 2 * graduate_counts(d, e)$h)
})

test_that("every method's errors follow phi", {
  poisson <- graduate_counts(d, e, h = 50)
  quasi <- graduate_counts(d, e, h = 50, overdispersion = TRUE)
  phi <- quasi$diagnosis$dispersion
  v <- vcov(quasi)
  expect_lte(relative(sqrt(diag(v)), quasi$std_errors), 1e-10)
  expect_lte(max(abs(v - phi * vcov(poisson))), 1e-12 * max(v))
  expect_equal(residuals(quasi), residuals(poisson) / sqrt(phi), tolerance = 1e-12)
  expect_equal(sum(residuals(quasi, "pearson")^2), length(d) - quasi$diagnosis$edf, tolerance = 1e-10)
  expect_identical(residuals(quasi, "response"), residuals(poisson, "response"))
  band <- function(fit) with(as.data.frame(fit), log(mu_upper) - ln_mu)
  expect_equal(band(quasi), sqrt(phi) * band(poisson), tolerance = 1e-12)
  tables <- list(quasi = life_table(quasi), poisson = life_table(poisson))
  expect_same_bits(tables$quasi[c("q", "l", "e")], tables$poisson[c("q", "l", "e")])
  for (column in c("q_se", "e_se"))
    expect_equal(tables$quasi[[column]], sqrt(phi) * tables$poisson[[column]], tolerance = 1e-12)
  # Beyond the data the refit estimates phi again, over the same exposed cells.
  expect_equal(predict(quasi, 30:100, se.fit = TRUE)$se.fit,
               sqrt(phi) * predict(poisson, 30:100, se.fit = TRUE)$se.fit, tolerance = 1e-8)
  expect_output(print(quasi), paste0("dispersion ", format(phi, digits = 4), ", estimated"))
  expect_identical(summary(quasi)$diagnosis$dispersion, phi)
  expect_null(summary(poisson)$diagnosis$dispersion)
  # A matrix: the standard errors, the covariance and the tables a year.
  base <- graduate_counts(D, E, h = 10, v = 30)
  grid <- graduate_counts(D, E, h = 10, v = 30, overdispersion = TRUE)
  phi <- grid$diagnosis$dispersion
  expect_equal(grid$std_errors, sqrt(phi) * base$std_errors, tolerance = 1e-12)
  expect_equal(vcov(grid, cells = c(1, 60)), phi * vcov(base, cells = c(1, 60)), tolerance = 1e-10)
  expect_equal(life_table(grid)$e_se, sqrt(phi) * life_table(base)$e_se, tolerance = 1e-12)
})

test_that("a fit that interpolates has no phi: an error that says so", {
  e <- tryCatch(graduate_counts(c(0, 0, 5, 0, 0, 8, 0), c(0, 0, 100, 0, 0, 100, 0), overdispersion = TRUE),
                tavrel_error = identity)
  expect_match(conditionMessage(e), paste("^the dispersion cannot be estimated at any smoothing: the fit interpolates",
                                          "the data .*the Poisson variance \\(overdispersion = FALSE\\)"))
  expect_identical(c(e[["function"]], as.character(e$code)), c("TavrelFitCounts1", "29"))
})

test_that("the threads of a matrix's solves change no bit", {
  # 60 ages by 40 years: a band wide and long enough for the solves to take the threads.
  big <- us_counts(years = 1975:2014, ages = 40:99)
  y <- log(big$deaths / big$exposure)
  fits <- function(threads)
    list(graduate(y, big$deaths, threads = threads),
         graduate_counts(big$deaths, big$exposure, h = 1, threads = threads),
         graduate_counts(big$deaths, big$exposure, overdispersion = TRUE, threads = threads))
  one <- fits(1)
  four <- fits(4)
  for (k in seq_along(one))
    for (name in c("values", "std_errors", "edf", "h", "v", "diagnosis"))
      expect_identical(four[[k]][[name]], one[[k]][[name]])
  expect_identical(four[[1L]]$model$threads, 4L)
})
