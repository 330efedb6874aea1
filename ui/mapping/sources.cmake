# services page and mapping dialogs
