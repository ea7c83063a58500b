#' Graduation of deaths and exposures
#'
#' Graduates deaths and exposures by age (vectors) or by age and year (matrices, ages as rows) by
#' the Poisson model of the fit library: deaths ~ Poisson(exposure * mu), with the
#' Whittaker-Henderson penalty on `log(mu)`, fitted by penalised iteratively reweighted least
#' squares; the smoothing chosen by a criterion or given. Zero deaths are ordinary data; a cell
#' with exposure 0 (and no deaths) is missing, and its rate is interpolated or extrapolated.
#'
#' As in [graduate()], a matrix has the ages as rows and the years as columns; `h` acts along each
#' row (across the years) and `v` down each column (across the ages).
#'
#' Deaths of a large population vary more than the Poisson model says (a hard winter, an
#' epidemic, the heterogeneity of those exposed): their variance is a dispersion `phi` times the
#' mean, `phi` above 1. With large exposures it shows at once: the criteria read the excess
#' variation as signal and choose too little smoothing, and the standard errors and bands are too
#' narrow. `overdispersion = TRUE` estimates `phi` from the Pearson statistic at the fit,
#' \eqn{\phi = \sum (D - E\mu)^2/(E\mu) / (n_+ - edf)}{phi = sum (D - E mu)^2/(E mu) / (n+ - edf)}
#' over the `n+` cells with exposure (quasi-Poisson). At a given smoothing the graduated rates and
#' the edf stay those of the Poisson fit, to the bit; the standard errors are `sqrt(phi)` times
#' the Poisson ones, and with them the bands of [predict()], [plot()] and [as.data.frame()], the
#' covariance of [vcov()] and the errors of [life_table()]; the deviance and Pearson residuals are
#' divided by `sqrt(phi)`; the criteria read the deviance as `dev / phi`, so that a chosen
#' smoothing moves with `phi` (by REML the pair is searched to its fixed point; by AIC, BIC and
#' GCV `phi` is that of the Poisson choice, held). When to use it: where the Poisson fit's
#' Pearson statistic over `n+ - edf` is well above 1 (say above 1.5), as for national
#' populations, insured lives with several policies each, deaths by cause; `diagnosis$dispersion`
#' of a fit with `overdispersion = TRUE` says so. On small portfolios, whose variation is
#' Poisson, leave it off: `phi` is noise about 1 there, and estimating it costs a chosen
#' smoothing several searches. A `phi` below 1 (counts less variable than Poisson, such as
#' counts made from a smoothed table) narrows the bands: a reason to look at where the data came
#' from. A fit that interpolates its data (`n+ - edf` of 0) has no `phi`: an error.
#'
#' Deaths are often published in age groups (`0`, `1-4`, `5-9`, ..., `80-84`, `85+`). Given so,
#' they are graduated into single ages (`TavrelFitGrouped1`; a matrix of groups by years
#' `TavrelFitGrouped2`): each group's deaths are Poisson with mean the sum of `E_i mu_i` over its
#' ages, the penalty on the `log(mu)` of the single ages. The groups come from the names of
#' `deaths` (a vector named `"0"`, `"1-4"`, ..., `"85+"`, in any order; a matrix's rownames), from
#' `groups =` beside deaths in their order, or, with `data =`, from an `age` column holding such
#' labels. They must cover their ages once each, an open group last; an open group runs to
#' `last_age`, or without it to the last age of the exposures by single age, or to 110. The
#' exposures: by single age (a vector named by the ages, or as long as the groups' ages; for a
#' matrix, ages by years), the common case; grouped (named by the groups' labels, or as long as
#' the deaths), each group's then spread evenly over its ages, an approximation that a warning
#' states; or `NULL`, which graduates a smooth distribution of the deaths over the ages
#' (`rates` then deaths a year of age, and no life table). The result is by single age, with the
#' groups in `groups` and their deaths in `deaths`: [residuals()] are one a group, the
#' [as.data.frame()] has a row an age with its group's `group`, `group_deaths`,
#' `group_exposure` and `observed_rate`, [plot()] draws the groups' rates as steps, and
#' [life_table()] is by single age, from the grouped fit's own system. [vcov()] is not
#' available for groups, and a matrix of groups is not carried beyond its cells by [predict()].
#'
#' @inheritParams graduate
#' @param deaths the deaths, a numeric vector or a matrix of ages by years, finite and not
#'   negative; labelled as `y` of [graduate()]. With `data`, a column (or an expression of
#'   columns) of `data`. Deaths in age groups: a vector named by the groups' labels (`"0"`,
#'   `"1-4"`, ..., `"85+"`), or a matrix of groups by years with them as rownames, or with
#'   `groups` (see Details).
#' @param exposure the exposures (central exposed to risk), of the shape of `deaths`, finite and
#'   not negative; 0 marks a missing cell. Beside deaths in age groups: by single age, grouped,
#'   or `NULL` (see Details).
#' @param tol the relative change of the penalised deviance `dev + pen` that ends the iterations.
#' @param maxit the cap on the iterations of one fit; a fit that does not converge within it is
#'   an error.
#' @param data a data frame whose columns `deaths` and `exposure` name.
#' @param overdispersion `FALSE`: the Poisson variance (the deaths' variance is their mean);
#'   `TRUE`: a dispersion `phi` estimated from the data, which scales the standard errors by
#'   `sqrt(phi)` and divides the deviance in the criteria (see Details).
#' @param groups for deaths in age groups without labels: the groups of `deaths` in their order,
#'   as labels (`c("0", "1-4", "5-9", ..., "85+")`) or a two-column matrix (or data frame) of
#'   their first and last ages, `NA` last for an open group. Groups that share ages, leave ages
#'   between them, have no ages or are open before the last are refused with the library's codes
#'   (`TAVREL_FIT_GROUPS_OVERLAP`, `_GROUPS_GAP`, `_EMPTY_GROUP`, `_OPEN_NOT_LAST`).
#' @param last_age the last age of an open group (`"85+"`); `NULL`: the last of the exposures by
#'   single age, or 110.
#' @return A `tavrel_counts` (and `tavrel_graduation`): a list with `values` (the graduated
#'   `log(mu)`), `rates` (`mu = exp(values)`), `std_errors` (of `log(mu)`), `edf`, `h`, `v`, all
#'   shaped and labelled like `deaths`, and `diagnosis`, as in [graduate()] with `iterations` (of
#'   the final fit), `all_iterations` (over the search) and `dispersion` (the estimated `phi`, 1
#'   with `overdispersion = FALSE`), the criteria read with `dev / phi`; and the data, for the
#'   methods.
#'   [q_from_mu()] turns the rates into death probabilities, [life_table()] into a life table.
#' @seealso [graduate()], [graduate_many()], [predict.tavrel_graduation()],
#'   [plot.tavrel_graduation()], [life_table()].
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)   # h chosen by REML
#' fit
#' summary(fit)
#' head(as.data.frame(fit))
#'
#' # Ages by years, from matrices: both smoothings chosen
#' us <- subset(us_mortality, sex == "male" & year >= 2000 & age >= 30 & age <= 90)
#' q <- tapply(us$q, us[c("age", "year")], identity)
#' exposure <- round(1e4 * exp(-(as.numeric(rownames(q)) - 30) / 40)) * (q > 0)
#' deaths <- round(exposure * q)
#' grid <- graduate_counts(deaths, exposure)
#' c(h = grid$h, v = grid$v)
#'
#' # Deaths of a large population, more variable than Poisson: the dispersion estimated
#' set.seed(1)
#' big <- male
#' big$exposure <- round(1e5 * exp(-big$age / 40))
#' mu <- big$exposure * big$q
#' big$deaths <- rnbinom(nrow(big), mu = mu, size = mu / 2)   # variance 3 times the mean
#' poisson <- graduate_counts(deaths, exposure, data = big)
#' quasi <- graduate_counts(deaths, exposure, data = big, overdispersion = TRUE)
#' quasi$diagnosis$dispersion                   # phi, about 3
#' c(poisson = poisson$h, quasi = quasi$h)      # more smoothing
#' quasi$std_errors[["60"]] / poisson$std_errors[["60"]]   # wider bands
#'
#' # Deaths in age groups, exposures by single age: graduated into single ages
#' first <- c(0, 1, seq(5, 85, 5))
#' labels <- c("0", "1-4", paste0(seq(5, 80, 5), "-", seq(9, 84, 5)), "85+")
#' single <- subset(us_mortality, sex == "female" & year == 2014)
#' exposure <- setNames(round(1e5 * exp(-single$age / 40)), single$age)
#' grouped <- setNames(tapply(round(exposure * single$q), findInterval(single$age, first), sum),
#'                     labels)
#' grouped[c("0", "1-4", "85+")]
#' fit <- graduate_counts(grouped, exposure)   # the open group to the exposures' last age
#' fit
#' residuals(fit)                               # one a group
#' head(life_table(fit)[c("age", "q", "e", "e_se")])
#' plot(fit)
#' @export
graduate_counts <- function(deaths, exposure = NULL, order = 2, h = NULL, criterion = "reml",
                            v = NULL, r = 0, tol = 1e-12, maxit = 100, data = NULL, age = "age",
                            year = NULL, overdispersion = FALSE, threads = 1, groups = NULL,
                            last_age = NULL) {
  call <- sys.call()
  if (is.null(data) && is_grouped_call(deaths, groups))
    return(grouped_graduation(call, deaths, exposure, groups, last_age, order, h, criterion, v, r,
                              tol, maxit, overdispersion, threads))
  single <- function()
    if (!is.null(groups) || !is.null(last_age))
      fail(call, if (!is.null(groups)) "groups" else "last_age", " = is for deaths in age groups, ",
           "and these are by single age", if (!is.null(data)) " (with data =, the age column gives the groups)")
  if (is.null(data)) {
    single()
    # The plain call of a sequence, in the glue (see graduate()).
    if (is.null(v)) {
      fit <- .Call(C_tavrel_graduate_counts1, call, deaths, exposure, order, h, criterion, r, tol,
                   maxit, threads, overdispersion)
      if (is.object(fit)) return(fit)
      if (!is.null(fit))
        library_failure(call, fit, "TavrelFitCounts1", list(deaths = deaths, exposure = exposure),
                        c("deaths", "exposure"))
    }
    return(counts_graduation(call, deaths, exposure, order, h, criterion, v, r, tol, maxit,
                             overdispersion, threads))
  }
  if (missing(deaths)) fail(call, "deaths and exposure name the columns of the counts, and deaths is missing")
  if (is.data.frame(data) && is.character(age) && length(age) == 1L && age %in% names(data) &&
      (is.character(data[[age]]) || is.factor(data[[age]])) && group_labels(as.character(data[[age]]))) {
    # Rows of age groups: their exposures those of the groups, or none.
    if (!is.null(year))
      fail(call, "year = with age groups in data: give deaths in age groups by year as a matrix of ",
           "groups by years, beside exposures by single age")
    columns <- from_data(call, data, list(deaths = substitute(deaths),
                                          exposure = substitute(exposure)), parent.frame())
    labels <- as.character(data[[age]])
    for (name in names(columns)) if (!is.null(columns[[name]])) names(columns[[name]]) <- labels
    return(grouped_graduation(call, columns$deaths, columns$exposure, NULL, last_age, order, h,
                              criterion, v, r, tol, maxit, overdispersion, threads, age))
  }
  single()
  if (missing(exposure))
    fail(call, "deaths and exposure name the columns of the counts, and exposure is missing")
  columns <- from_data(call, data, list(deaths = substitute(deaths),
                                        exposure = substitute(exposure)), parent.frame())
  long <- data_cells(call, data, columns, list(deaths = 0, exposure = 0), age, year)
  counts_graduation(call, long$columns$deaths, long$columns$exposure, order, h, criterion, v, r,
                    tol, maxit, overdispersion, threads, long$filled, age)
}

# graduate_counts() with every argument checked, as gaussian_graduation().
counts_graduation <- function(call, deaths, exposure, order, h, criterion, v, r, tol, maxit,
                              overdispersion = FALSE, threads = 1L, long = NULL, label = NULL) {
  deaths <- observations(call, "deaths", deaths)
  if (is.null(exposure))
    fail(call, "exposure is NULL: deaths by single age need their exposures (without them, deaths ",
         "in age groups are graduated into a distribution over the ages)")
  exposure <- alike(call, "exposure", exposure, deaths, "deaths")
  gaps <- if (!has_gaps(deaths, long)) list() else
    gapped(call, list(deaths = deaths, exposure = exposure), list(deaths = 0, exposure = 0),
           "exposure 0", long)
  if (!is.null(gaps$filled)) {
    deaths <- gaps$cells$deaths
    exposure <- gaps$cells$exposure
  }
  model <- gaussian_model(call, deaths, order, h, v, r, criterion, threads = threads)
  if (!is.null(label) && is.null(dim(deaths))) model$label <- label
  model[c("tol", "maxit")] <- iteration(call, tol, maxit)
  model$overdispersion <- overdispersion_flag(call, overdispersion)
  out <- counts_fit(call, model, deaths, exposure)
  .Call(C_tavrel_graduation, call, model, out, deaths, exposure, NULL, NULL, gaps$filled, TRUE)
}

# TavrelFitCounts1 (called here) or TavrelFitCounts2 on the model's settings; stops on a failure.
counts_fit <- function(call, model, deaths, exposure, h = model$h, v = model$v,
                       uncertainty = TRUE) {
  out <- if (model$grid) counts_grid(model, deaths, exposure, h, v, uncertainty) else
    .Call(C_tavrel_fit_counts1, length(deaths), model$order, model$criterion, h, model$r,
          model$tol, model$maxit, as.integer(isTRUE(model$overdispersion)), deaths, exposure,
          uncertainty)
  if (out$code != 0L)
    library_failure(call, out, if (model$grid) "TavrelFitCounts2" else "TavrelFitCounts1",
                    list(deaths = deaths, exposure = exposure), c("deaths", "exposure"))
  out
}

#' Death probabilities from forces of mortality
#'
#' `q = 1 - exp(-mu)`, computed as `-expm1(-mu)`, which keeps every digit of a small `q`.
#'
#' @param mu forces of mortality (the `rates` of [graduate_counts()]): a number, vector or
#'   matrix, not negative; its attributes are kept.
#' @return The death probabilities, shaped and labelled like `mu`.
#' @examples
#' q_from_mu(c(1e-10, 0.01, 1))
#' 1 - exp(-1e-10)                      # digits lost
#' @export
q_from_mu <- function(mu) {
  if (!is.numeric(mu)) fail(sys.call(), "mu must be numeric, not of type ", typeof(mu))
  if (any(mu < 0, na.rm = TRUE))
    fail(sys.call(), "mu[", which(mu < 0)[1L], "] is ", mu[which(mu < 0)[1L]],
         ": a force of mortality must not be negative")
  -expm1(-mu)
}
